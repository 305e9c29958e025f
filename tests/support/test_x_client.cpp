/*
 * Talks to an X server over one connection, so that a test can change windows and see what reaches
 * them. A change is sent, flushed and then confirmed through WaitEvent, the one place that takes
 * events off the connection; events that do not match stay in kept_ in their order of arrival.
 * Replies and events are malloc'd blocks: the method that asked frees its reply, and an EventPtr
 * frees its event. A SigpipeGuard is held around the traffic, because writing to a socket whose
 * server has gone raises SIGPIPE.
 */
#include "support/test_x_client.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/x11/deadline.h"
#include "platform/x11/sigpipe_guard.h"
#include "platform/x11/x_connect.h"
#include "platform/x11/xcb_reply.h"

namespace tavro::test {

namespace {

// The reply to request `sequence`, or null on an error or when the server
// has not answered within the event wait.
template <typename Reply>
Reply *reply_to(xcb_connection_t *conn, unsigned int sequence) {
  return static_cast<Reply *>(platform::WaitForXcbReply(conn, sequence, kDefaultEventWaitMs));
}

uint8_t event_type(const void *e) {
  // The top bit marks an event sent by another client with SendEvent: a ClientMessage that arrives
  // as 0xA1 must still compare equal to type 0x21.
  return static_cast<const xcb_generic_event_t *>(e)->response_type & 0x7F;
}

}  // namespace

TestXClient::TestXClient(const std::string &display) {
  platform::SigpipeGuard no_sigpipe;
  int screen_number = 0;
  // Through the library's own serialised connect: connecting is not safe
  // beside another thread's connect.
  conn_ = platform::ConnectToX(&screen_number, display.empty() ? nullptr : display.c_str());
  if (xcb_connection_has_error(conn_)) return;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
  // Steps to the screen that the display name selects. If there is no such screen, root_ stays 0
  // and connected() answers false.
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (it.rem) root_ = it.data->root, depth_ = it.data->root_depth;
}

TestXClient::~TestXClient() {
  platform::SigpipeGuard no_sigpipe;
  kept_.clear();
  if (conn_) xcb_disconnect(conn_);
}

bool TestXClient::connected() const { return conn_ && !xcb_connection_has_error(conn_) && root_; }

uint32_t TestXClient::Atom(const std::string &name) {
  platform::SigpipeGuard no_sigpipe;
  if (!connected()) return 0;
  auto cookie = xcb_intern_atom(conn_, 0, static_cast<uint16_t>(name.size()), name.c_str());
  auto *reply = reply_to<xcb_intern_atom_reply_t>(conn_, cookie.sequence);
  if (!reply) return 0;
  uint32_t atom = reply->atom;
  std::free(reply);
  return atom;
}

bool TestXClient::Sync() {
  platform::SigpipeGuard no_sigpipe;
  if (!connected()) return false;
  // The server handles a connection's requests in order, so the reply to this small request shows
  // that the earlier ones are done. Events that came in ahead of the reply are then already queued
  // in xcb.
  auto *reply = reply_to<xcb_get_input_focus_reply_t>(conn_, xcb_get_input_focus(conn_).sequence);
  if (!reply) return false;
  std::free(reply);
  return true;
}

TestXClient::EventPtr TestXClient::WaitEvent(const std::function<bool(const void *)> &match,
                                             int timeout_ms) {
  platform::SigpipeGuard no_sigpipe;
  // Kept events are older than anything still on the connection, so they are tried first, and a
  // match is taken out so that it is delivered once.
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if (match(it->get())) {
      EventPtr e = std::move(*it);
      kept_.erase(it);
      return e;
    }
  }
  // A timeout of zero or less still looks at the events that have already arrived, since the
  // deadline is tested only once the queue is empty.
  const platform::Deadline deadline(timeout_ms > 0 ? static_cast<uint32_t>(timeout_ms) : 0);
  while (connected()) {
    xcb_generic_event_t *raw = xcb_poll_for_event(conn_);
    if (raw) {
      EventPtr e(raw, std::free);
      if (match(e.get())) return e;
      if (event_type(e.get()) != 0) kept_.push_back(std::move(e));  // drop errors
      continue;
    }
    // The socket is polled only after xcb has no event left: xcb may have read events into its own
    // queue, and the descriptor would not become readable for those.
    int left = deadline.ms_left();
    if (left == 0) break;
    pollfd p{xcb_get_file_descriptor(conn_), POLLIN, 0};
    // An interrupted poll goes round again with the time that is left; other failures end the wait
    // with no event.
    if (poll(&p, 1, left) < 0 && errno != EINTR) break;
  }
  return EventPtr(nullptr, std::free);
}

uint32_t TestXClient::CreateWindow(int x, int y, int width, int height, uint32_t parent,
                                   uint32_t background) {
  platform::SigpipeGuard no_sigpipe;
  if (!connected()) return 0;
  uint32_t window = xcb_generate_id(conn_);
  // Packs 0xRRGGBB into 5-6-5 bits by dropping the low bits of each channel: 0xFF8040 becomes
  // 0xF800 | 0x0400 | 0x0008 = 0xFC08.
  if (depth_ == 16)
    background = ((background >> 8) & 0xF800) | ((background >> 5) & 0x07E0) | ((background >> 3) & 0x1F);
  // The values must stand in the order of their mask bits, the back pixel before the event mask.
  // The structure mask brings the map, configure and destroy notices that this class waits for;
  // without it those waits would run out.
  uint32_t values[2] = {background, XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_EXPOSURE};
  auto cookie = xcb_create_window_checked(
      conn_, XCB_COPY_FROM_PARENT, window, parent ? parent : root_, static_cast<int16_t>(x),
      static_cast<int16_t>(y), static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0,
      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
      values);
  // The creation is confirmed before mapping, so a refused window returns 0 here and not after a
  // full wait for a MapNotify that cannot come.
  if (!platform::CheckXcbRequest(conn_, cookie, kDefaultEventWaitMs)) return 0;
  xcb_map_window(conn_, window);
  xcb_flush(conn_);
  auto mapped = WaitEvent(
      [window](const void *e) {
        return event_type(e) == XCB_MAP_NOTIFY &&
               static_cast<const xcb_map_notify_event_t *>(e)->window == window;
      },
      kDefaultEventWaitMs);
  return mapped ? window : 0;
}

// The server sends no ConfigureNotify for a change that changes nothing.
std::optional<TestXClient::Geometry> TestXClient::GeometryOf(uint32_t window) {
  // The callers have already checked the connection and hold the guard.
  auto *reply = reply_to<xcb_get_geometry_reply_t>(conn_, xcb_get_geometry(conn_, window).sequence);
  if (!reply) return std::nullopt;
  Geometry g{reply->x, reply->y, reply->width, reply->height};
  std::free(reply);
  return g;
}

bool TestXClient::MoveWindow(uint32_t window, int x, int y) {
  platform::SigpipeGuard no_sigpipe;
  if (!connected()) return false;
  auto now = GeometryOf(window);
  if (!now) return false;
  if (now->x == x && now->y == y) return true;
  uint32_t values[2] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
  xcb_configure_window(conn_, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
  xcb_flush(conn_);
  return bool(WaitEvent(
      [window, x, y](const void *e) {
        auto *c = static_cast<const xcb_configure_notify_event_t *>(e);
        // The position is compared too, so a notice of some earlier move does not end the wait.
        // Both GeometryOf and this event give it relative to the parent window.
        return event_type(e) == XCB_CONFIGURE_NOTIFY && c->window == window && c->x == x && c->y == y;
      },
      kDefaultEventWaitMs));
}

bool TestXClient::ResizeWindow(uint32_t window, int width, int height) {
  platform::SigpipeGuard no_sigpipe;
  if (!connected()) return false;
  auto now = GeometryOf(window);
  if (!now) return false;
  if (now->width == width && now->height == height) return true;
  uint32_t values[2] = {static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
  xcb_configure_window(conn_, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
  xcb_flush(conn_);
  return bool(WaitEvent(
      [window, width, height](const void *e) {
        auto *c = static_cast<const xcb_configure_notify_event_t *>(e);
        return event_type(e) == XCB_CONFIGURE_NOTIFY && c->window == window && c->width == width &&
               c->height == height;
      },
      kDefaultEventWaitMs));
}

bool TestXClient::DestroyWindow(uint32_t window) {
  platform::SigpipeGuard no_sigpipe;
  if (!connected()) return false;
  xcb_destroy_window(conn_, window);
  xcb_flush(conn_);
  return bool(WaitEvent(
      [window](const void *e) {
        return event_type(e) == XCB_DESTROY_NOTIFY &&
               static_cast<const xcb_destroy_notify_event_t *>(e)->window == window;
      },
      kDefaultEventWaitMs));
}

std::optional<ReceivedClientMessage> TestXClient::WaitClientMessage(uint32_t window, int timeout_ms) {
  auto e = WaitEvent(
      [window](const void *e) {
        return event_type(e) == XCB_CLIENT_MESSAGE &&
               (window == 0 || static_cast<const xcb_client_message_event_t *>(e)->window == window);
      },
      timeout_ms);
  if (!e) return std::nullopt;
  auto *m = static_cast<const xcb_client_message_event_t *>(e.get());
  ReceivedClientMessage out;
  out.window = m->window;
  out.type = m->type;
  out.format = m->format;
  // All 20 data bytes are copied whatever the format is, so only format 32 can be read directly as
  // five words.
  std::memcpy(out.data32, m->data.data32, sizeof out.data32);
  return out;
}

bool TestXClient::NoClientMessage(uint32_t window, int wait_ms) {
  // After the round trip, messages the server had already sent to this client are queued, so even
  // a very short wait sees them. A message that is found is also consumed.
  Sync();
  return !WaitClientMessage(window, wait_ms);
}

std::vector<uint32_t> TestXClient::ReadPixels(uint32_t window, int x, int y, int width, int height) {
  platform::SigpipeGuard no_sigpipe;
  std::vector<uint32_t> pixels;
  if (!connected() || width <= 0 || height <= 0) return pixels;
  auto cookie = xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, static_cast<int16_t>(x),
                              static_cast<int16_t>(y), static_cast<uint16_t>(width),
                              static_cast<uint16_t>(height), 0xFFFFFFFFu);
  auto *reply = reply_to<xcb_get_image_reply_t>(conn_, cookie.sequence);
  // The server answers with an error when, for example, the rectangle reaches outside the window;
  // the result is then empty.
  if (!reply) return pixels;
  // Depth 24 comes as 32 bits a pixel, rows padded to 32 bits: no padding.
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  const size_t bytes = static_cast<size_t>(xcb_get_image_data_length(reply));
  if (reply->depth == 24 && bytes >= count * 4) {
    pixels.resize(count);
    std::memcpy(pixels.data(), xcb_get_image_data(reply), count * 4);
    // The fourth byte of a depth 24 pixel carries no colour and may hold anything, so it is
    // cleared to let callers compare whole words.
    for (auto &p : pixels) p &= 0x00FFFFFFu;
  }
  // Depth 16 comes as 16 bits a pixel, rows padded to 32 bits.
  const size_t row = (static_cast<size_t>(width) * 2 + 3) & ~size_t{3};
  // With a width of 3, row is (6 + 3) & ~3 = 8: six bytes of pixels and two of padding.
  if (reply->depth == 16 && bytes >= row * static_cast<size_t>(height)) {
    const uint8_t *data = xcb_get_image_data(reply);
    pixels.resize(count);
    for (int j = 0; j < height; ++j)
      for (int i = 0; i < width; ++i) {
        const uint8_t *q = data + static_cast<size_t>(j) * row + static_cast<size_t>(i) * 2;
        const uint32_t v = q[0] | uint32_t{q[1]} << 8;
        const uint32_t r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
        // The high bits are repeated in the low ones, so that 0 stays 0 and the full value becomes
        // 255. The 0xFC08 that CreateWindow makes of 0xFF8040 reads back as 0xFF8242, so colours
        // with dropped bits do not compare equal.
        pixels[static_cast<size_t>(j) * width + i] =
            ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
      }
  }
  std::free(reply);
  return pixels;
}

}  // namespace tavro::test

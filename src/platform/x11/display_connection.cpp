#include "platform/x11/display_connection.h"

#include <cerrno>

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/x11/deadline.h"
#include "platform/x11/sigpipe_guard.h"
#include "platform/x11/x_connect.h"
#include "platform/x11/xcb_reply.h"

namespace tavro::platform {

namespace {

// How long the server may take to answer before it counts as gone. Far
// above any real answer time, also on a loaded machine.
constexpr int kAnswerDeadlineMs = 3000;
// Larger images than this are refused rather than allocated.
constexpr int kMaxImageSide = 8192;

// The layout of pixels of the given depth and visual, found in any screen
// of the server; kNone for anything but the true-colour layouts we write.
WindowPixels LayoutOf(const xcb_setup_t *setup, uint8_t depth, xcb_visualid_t visual_id) {
  uint8_t bits = 0;
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
    if (f.data->depth == depth) bits = f.data->bits_per_pixel;
  for (auto screen = xcb_setup_roots_iterator(setup); screen.rem; xcb_screen_next(&screen))
    for (auto d = xcb_screen_allowed_depths_iterator(screen.data); d.rem; xcb_depth_next(&d)) {
      if (d.data->depth != depth) continue;
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
        const xcb_visualtype_t &vt = *v.data;
        if (vt.visual_id != visual_id) continue;
        if (vt._class != XCB_VISUAL_CLASS_TRUE_COLOR) return WindowPixels::kNone;
        const uint32_t r = vt.red_mask, g = vt.green_mask, b = vt.blue_mask;
        // Depth 32 is the same with alpha in the unused byte (windows of
        // an ARGB visual).
        if ((depth == 24 || depth == 32) && bits == 32 && r == 0xFF0000 && g == 0xFF00 &&
            b == 0xFF)
          return WindowPixels::kBgrx32;
        if (depth == 16 && bits == 16 && r == 0xF800 && g == 0x07E0 && b == 0x001F)
          return WindowPixels::kRgb565;
        if (depth == 15 && bits == 16 && r == 0x7C00 && g == 0x03E0 && b == 0x001F)
          return WindowPixels::kRgb555;
        return WindowPixels::kNone;
      }
    }
  return WindowPixels::kNone;
}

}  // namespace

int BytesPerPixel(WindowPixels pixels) {
  switch (pixels) {
    case WindowPixels::kBgrx32:
      return 4;
    case WindowPixels::kRgb565:
    case WindowPixels::kRgb555:
      return 2;
    default:
      return 0;
  }
}

struct DisplayConnection::State {
  xcb_connection_t *conn = nullptr;
  uint32_t root = 0;
  uint8_t shm_event_base = 0;
  bool has_shm = false;

  bool lost = false;
  uint32_t watched = 0;
  WindowPixels pixels = WindowPixels::kNone;  // of the watched window
  // The watched window's size and depth: from its geometry when the watch
  // began, then from the configure events the watch brings.
  int watched_width = 0, watched_height = 0;
  uint8_t watched_depth = 0;

  // The gc draws on windows of one depth; it is made again for another.
  uint32_t gc = 0;
  uint32_t gc_window = 0;

  // The image: a shared segment, or plain memory when the server cannot
  // attach it.
  bool use_shm = false;
  int shm_id = -1;
  uint32_t shm_seg = 0;
  uint8_t *shm_addr = nullptr;
  size_t shm_size = 0;
  bool put_pending = false;
  std::vector<uint8_t> plain;
  std::vector<uint8_t> rows;  // one band of a plain put
  int image_width = 0;        // pixels a row, including alignment
  int image_bpp = 0;          // bytes a pixel
  int image_height = 0;

  ~State() {
    if (conn) {
      SigpipeGuard guard;
      WaitPutDone();
      FreeShm();
      xcb_disconnect(conn);
    }
  }

  bool Broken() {
    if (!lost && xcb_connection_has_error(conn)) lost = true;
    return lost;
  }

  void Handle(xcb_generic_event_t *ev) {
    uint8_t type = ev->response_type & 0x7F;
    if (type == 0) {
      auto *err = reinterpret_cast<xcb_generic_error_t *>(ev);
      // A put on a window that went away: no completion will come for it.
      if (err->resource_id == watched || err->resource_id == gc) {
        lost = true;
        put_pending = false;
      }
    } else if (type == XCB_DESTROY_NOTIFY) {
      auto *d = reinterpret_cast<xcb_destroy_notify_event_t *>(ev);
      if (d->window == watched) lost = true;
    } else if (type == XCB_CONFIGURE_NOTIFY) {
      auto *c = reinterpret_cast<xcb_configure_notify_event_t *>(ev);
      if (c->window == watched) {
        watched_width = c->width;
        watched_height = c->height;
      }
    } else if (has_shm && type == shm_event_base + XCB_SHM_COMPLETION) {
      put_pending = false;
    }
    free(ev);
  }

  void DrainEvents() {
    while (xcb_generic_event_t *ev = xcb_poll_for_event(conn)) Handle(ev);
    Broken();
  }

  // Waits for readable input until the deadline; false when it passed or
  // the connection broke.
  bool WaitInput(const Deadline &deadline) {
    if (Broken()) return false;
    int ms = deadline.ms_left();
    if (ms == 0) return false;
    pollfd p{xcb_get_file_descriptor(conn), POLLIN, 0};
    int r = poll(&p, 1, ms);
    if (r < 0) return errno == EINTR;
    return r > 0 || deadline.ms_left() > 0;
  }

  // The reply to a request, awaited with a deadline; null on error,
  // timeout or a broken connection (a timeout counts as broken).
  void *Reply(unsigned int sequence) {
    xcb_generic_error_t *error = nullptr;
    if (void *reply = WaitForXcbReply(conn, sequence, kAnswerDeadlineMs, &error)) return reply;
    NoReply(error);
    return nullptr;
  }

  // What a request that got no reply tells: an error (freed here) about the
  // watched window means it is gone; no answer at all means the connection
  // broke or the server stopped answering.
  void NoReply(xcb_generic_error_t *error) {
    if (error) {
      if (error->resource_id == watched) lost = true;
      free(error);
    } else {
      lost = true;
    }
  }

  // A bounded round trip: every request sent before it has been handled.
  bool RoundTrip() {
    xcb_get_input_focus_cookie_t c = xcb_get_input_focus(conn);
    void *r = Reply(c.sequence);
    free(r);
    return r != nullptr;
  }

  void WaitPutDone() {
    if (!put_pending) return;
    xcb_flush(conn);
    const Deadline deadline(kAnswerDeadlineMs);
    for (;;) {
      DrainEvents();
      if (!put_pending) return;
      if (!WaitInput(deadline)) {
        put_pending = false;
        if (!Broken()) lost = true;  // the server stopped answering
        return;
      }
    }
  }

  void FreeShm() {
    if (shm_addr) {
      if (!Broken()) xcb_shm_detach(conn, shm_seg), xcb_flush(conn);
      shmdt(shm_addr);
    }
    shm_addr = nullptr;
    shm_size = 0;
    shm_id = -1;
  }

  // A segment of the size attached on the server; false when either side
  // refuses, and from then on the connection puts plain images.
  bool AllocShm(size_t size) {
    FreeShm();
    int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) return false;
    void *addr = shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void *>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      return false;
    }
    uint32_t seg = xcb_generate_id(conn);
    xcb_void_cookie_t ck = xcb_shm_attach_checked(conn, seg, static_cast<uint32_t>(id), 1);
    bool attached = RoundTrip();
    if (attached) {
      xcb_generic_error_t *err = xcb_request_check(conn, ck);
      if (err) {
        attached = false;
        free(err);
      }
    }
    // Marked for removal now, so the segment goes away with its last user
    // even if this process dies.
    shmctl(id, IPC_RMID, nullptr);
    if (!attached) {
      shmdt(addr);
      return false;
    }
    shm_id = id;
    shm_seg = seg;
    shm_addr = static_cast<uint8_t *>(addr);
    shm_size = size;
    return true;
  }
};

DisplayConnection::DisplayConnection(std::unique_ptr<State> state) : s_(std::move(state)) {}
DisplayConnection::~DisplayConnection() = default;

std::unique_ptr<DisplayConnection> DisplayConnection::Open() {
  SigpipeGuard guard;
  int screen_number = 0;
  xcb_connection_t *conn = ConnectToX(&screen_number);
  auto s = std::make_unique<State>();
  s->conn = conn;  // the state disconnects it, also on failure
  if (!conn || xcb_connection_has_error(conn)) return nullptr;

  const xcb_setup_t *setup = xcb_get_setup(conn);
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return nullptr;
  auto it = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return nullptr;
  xcb_screen_t *screen = it.data;
  // Some visual of the screen must be one we can write; each window's own
  // is checked when it is watched.
  bool writable = false;
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d))
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
      if (LayoutOf(setup, d.data->depth, v.data->visual_id) != WindowPixels::kNone) writable = true;
  if (!writable) return nullptr;
  s->root = screen->root;

  const xcb_query_extension_reply_t *ext = xcb_get_extension_data(conn, &xcb_shm_id);
  if (ext && ext->present) {
    s->has_shm = true;
    s->shm_event_base = ext->first_event;
  }
  s->use_shm = s->has_shm;
  if (!s->RoundTrip()) return nullptr;
  return std::unique_ptr<DisplayConnection>(new DisplayConnection(std::move(s)));
}

bool DisplayConnection::Watch(uint32_t window) {
  SigpipeGuard guard;  // a dead server must not end the process
  if (s_->Broken() || window == 0) return false;
  s_->DrainEvents();
  uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_void_cookie_t ck =
      xcb_change_window_attributes_checked(s_->conn, window, XCB_CW_EVENT_MASK, &mask);
  const unsigned int attributes = xcb_get_window_attributes(s_->conn, window).sequence;
  const unsigned int geometry = xcb_get_geometry(s_->conn, window).sequence;
  auto *attr = static_cast<xcb_get_window_attributes_reply_t *>(s_->Reply(attributes));
  auto *geo = static_cast<xcb_get_geometry_reply_t *>(s_->Reply(geometry));
  const WindowPixels pixels =
      attr && geo ? LayoutOf(xcb_get_setup(s_->conn), geo->depth, attr->visual) : WindowPixels::kNone;
  const int width = geo ? geo->width : 0, height = geo ? geo->height : 0;
  const uint8_t depth = geo ? geo->depth : 0;
  free(attr);
  free(geo);
  if (!s_->RoundTrip()) return false;
  if (xcb_generic_error_t *err = xcb_request_check(s_->conn, ck)) {
    free(err);
    return false;
  }
  if (pixels == WindowPixels::kNone) return false;
  if (s_->watched != window && s_->watched != 0) {
    // Stop listening to the old window; it may be gone already.
    uint32_t none = 0;
    xcb_change_window_attributes(s_->conn, s_->watched, XCB_CW_EVENT_MASK, &none);
  }
  s_->watched = window;
  s_->pixels = pixels;
  s_->watched_width = width;
  s_->watched_height = height;
  s_->watched_depth = depth;
  s_->lost = false;
  return true;
}

bool DisplayConnection::WatchedSize(uint32_t window, int *width, int *height, uint8_t *depth) {
  SigpipeGuard guard;  // a dead server must not end the process
  if (s_->lost || window != s_->watched || window == 0) return false;
  s_->DrainEvents();  // the configure events that came since the last frame
  if (s_->Broken()) return false;
  *width = s_->watched_width;
  *height = s_->watched_height;
  *depth = s_->watched_depth;
  return *width > 0 && *height > 0;
}

WindowPixels DisplayConnection::pixels() const { return s_->pixels; }

bool DisplayConnection::Lost() {
  SigpipeGuard guard;  // a dead server must not end the process
  if (!s_->lost) s_->DrainEvents();
  return s_->Broken();
}

DisplayConnection::PlaceQuery DisplayConnection::AskPlace(uint32_t window) {
  SigpipeGuard guard;  // a dead server must not end the process
  if (s_->Broken()) return PlaceQuery{};
  return AskWindowPlace(s_->conn, window, s_->root);
}

bool DisplayConnection::AnswerPlace(const PlaceQuery &query, WindowPlace *place) {
  SigpipeGuard guard;  // a dead server must not end the process
  if (!query.sent) return false;
  xcb_generic_error_t *error = nullptr;
  if (AnswerWindowPlace(s_->conn, query, kAnswerDeadlineMs, place, &error)) return true;
  s_->NoReply(error);
  return false;
}

uint8_t *DisplayConnection::Image(int width, int height, int *pitch) {
  SigpipeGuard guard;  // a dead server must not end the process
  if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide) return nullptr;
  const int bpp = BytesPerPixel(s_->pixels);
  if (bpp == 0) return nullptr;
  s_->WaitPutDone();
  // Rows start 64-byte aligned, which the converter's vector code prefers.
  const int row_bytes = (width * bpp + 63) & ~63;
  size_t size = static_cast<size_t>(row_bytes) * static_cast<size_t>(height);
  s_->image_width = row_bytes / bpp;
  s_->image_height = height;
  s_->image_bpp = bpp;
  *pitch = row_bytes;
  if (s_->use_shm) {
    if (s_->shm_addr && s_->shm_size >= size) return s_->shm_addr;
    if (s_->AllocShm(size + size / 4)) return s_->shm_addr;
    if (s_->Broken()) return nullptr;
    s_->use_shm = false;  // this server cannot attach our memory
  }
  if (s_->plain.size() < size) s_->plain.resize(size);
  return s_->plain.data();
}

bool DisplayConnection::Put(uint32_t window, uint8_t depth, int src_x, int src_y, int width,
                            int height, int dst_x, int dst_y) {
  SigpipeGuard guard;  // a dead server must not end the process
  State &s = *s_;
  if (s.Broken() || width <= 0 || height <= 0) return false;
  if (src_x < 0 || src_y < 0 || src_x + width > s.image_width || src_y + height > s.image_height)
    return false;
  if (s.gc == 0 || s.gc_window != window) {
    if (s.gc) xcb_free_gc(s.conn, s.gc);
    s.gc = xcb_generate_id(s.conn);
    uint32_t no_exposures = 0;
    xcb_create_gc(s.conn, s.gc, window, XCB_GC_GRAPHICS_EXPOSURES, &no_exposures);
    s.gc_window = window;
  }
  if (s.use_shm && s.shm_addr) {
    xcb_shm_put_image(s.conn, window, s.gc, static_cast<uint16_t>(s.image_width),
                      static_cast<uint16_t>(s.image_height), static_cast<uint16_t>(src_x),
                      static_cast<uint16_t>(src_y), static_cast<uint16_t>(width),
                      static_cast<uint16_t>(height), static_cast<int16_t>(dst_x),
                      static_cast<int16_t>(dst_y), depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 1, s.shm_seg, 0);
    s.put_pending = true;
    s.WaitPutDone();
    return !s.Broken();
  }

  // Plain requests carry the pixels themselves, in bands that fit the
  // server's largest request; each row padded to 32 bits.
  const size_t bpp = static_cast<size_t>(s.image_bpp);
  const size_t pixel_bytes = static_cast<size_t>(width) * bpp;
  const size_t row_bytes = (pixel_bytes + 3) & ~size_t{3};
  const size_t image_pitch = static_cast<size_t>(s.image_width) * bpp;
  const size_t max_request = static_cast<size_t>(xcb_get_maximum_request_length(s.conn)) * 4;
  const size_t header = 24;
  if (max_request <= header + row_bytes) return false;
  int band = static_cast<int>((max_request - header) / row_bytes);
  if (band > height) band = height;
  s.rows.resize(row_bytes * static_cast<size_t>(band));
  for (int y = 0; y < height; y += band) {
    int n = height - y < band ? height - y : band;
    for (int r = 0; r < n; ++r)
      memcpy(s.rows.data() + r * row_bytes,
             s.plain.data() + static_cast<size_t>(src_y + y + r) * image_pitch +
                 static_cast<size_t>(src_x) * bpp,
             pixel_bytes);
    xcb_put_image(s.conn, XCB_IMAGE_FORMAT_Z_PIXMAP, window, s.gc, static_cast<uint16_t>(width),
                  static_cast<uint16_t>(n), static_cast<int16_t>(dst_x),
                  static_cast<int16_t>(dst_y + y), 0, depth,
                  static_cast<uint32_t>(row_bytes * static_cast<size_t>(n)), s.rows.data());
  }
  // The round trip paces the puts and brings back an error for a window
  // that has gone.
  if (!s.RoundTrip()) return false;
  s.DrainEvents();
  return !s.Broken();
}

}  // namespace tavro::platform

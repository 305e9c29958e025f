/*
 * Locates the player's windows on the X server, turns their pixels back into picture numbers, and
 * sends them made-up key and mouse events. Windows are told apart by title alone, walking down
 * from the root with ChildWindows. ReadWindow copies a window into a WindowImage, which
 * ReadCounter and ShowsBarsOf then decode without further X requests. Positions are given in
 * picture pixels and scaled to the window by at_picture, so a resized window can be read too. The
 * waiting functions poll until a deadline on the steady clock.
 */
#include "play/player_window.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "support/run_command.h"

namespace tavro::test {

namespace {

// The pattern's geometry at 352 x 288 (tavro-mux synth): eight bars 44
// pixels wide moving 4 pixels a picture; a counter of 16 blocks 22 pixels
// wide in the bottom eighth, most significant bit first; a noise patch at
// x 220..308, y 36..108.
constexpr int kBarWidth = kPictureWidth / 8;
// The bars repeat after 352 / 4 = 88 pictures, so they alone cannot tell picture 0 from picture
// 88; the counter can.
constexpr int kShiftPerPicture = 4;
constexpr int kCounterBits = 16;
// 16 blocks of 22 pixels fill the 352 pixel width exactly.
constexpr int kBlockWidth = 22;
// Middle of the bottom eighth, which covers rows 252 to 287.
constexpr double kCounterRow = 270;
// Between the noise patch, which ends at row 108, and the counter, which begins at 252.
constexpr double kBarRow = 200;

// 75% colour bars.
constexpr uint32_t kBars[8] = {0xBFBFBF, 0xBFBF00, 0x00BFBF, 0x00BF00,
                               0xBF00BF, 0xBF0000, 0x0000BF, 0x000000};
// Any two bars differ by 0xBF (191) in at least one channel, so with 40 either way a pixel can
// match only one of them. Raising this to 96 or more would let matches overlap.
constexpr int kColourTolerance = 40;

int Channel(uint32_t p, int shift) { return static_cast<int>((p >> shift) & 0xFF); }
int Luma(uint32_t p) { return (Channel(p, 16) + Channel(p, 8) + Channel(p, 0)) / 3; }
bool Near(uint32_t a, uint32_t b) {
  for (int s : {16, 8, 0})
    if (std::abs(Channel(a, s) - Channel(b, s)) > kColourTolerance) return false;
  return true;
}

// The bar colour a pixel is closest to, or -1 when it is none of them.
int BarOf(uint32_t p) {
  for (int i = 0; i < 8; ++i)
    if (Near(p, kBars[i])) return i;
  return -1;
}


std::string WindowTitle(xcb_connection_t *c, uint32_t window) {
  // The length is counted in 4-byte units, so up to 1024 bytes of title are fetched. A window
  // without a title of type STRING yields an empty string.
  auto *r = xcb_get_property_reply(
      c, xcb_get_property(c, 0, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 256), nullptr);
  std::string title;
  if (r) title.assign(static_cast<const char *>(xcb_get_property_value(r)),
                      static_cast<size_t>(xcb_get_property_value_length(r)));
  std::free(r);
  return title;
}

bool Viewable(xcb_connection_t *c, uint32_t window) {
  // The reply is null when the window has gone since it was listed; that counts as not viewable.
  auto *r = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
  const bool viewable = r && r->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(r);
  return viewable;
}

// The keycode of a keysym and whether Shift is needed for it.
bool FindKey(xcb_connection_t *c, uint32_t keysym, uint8_t &keycode, bool &shift) {
  const xcb_setup_t *setup = xcb_get_setup(c);
  const int count = setup->max_keycode - setup->min_keycode + 1;
  auto *r = xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<uint8_t>(count)), nullptr);
  if (!r) return false;
  const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(r);
  const int per = r->keysyms_per_keycode;
  bool found = false;
  // Column 0 holds the plain keysyms and column 1 the shifted ones. All keys are searched in
  // column 0 first, so Shift is used only for a keysym that no key gives without it.
  for (int column = 0; column < std::min(per, 2) && !found; ++column)
    for (int k = 0; k < count && !found; ++k)
      if (syms[k * per + column] == keysym) {
        keycode = static_cast<uint8_t>(setup->min_keycode + k);
        shift = column == 1;
        found = true;
      }
  std::free(r);
  return found;
}

}  // namespace

// Needs a non-empty image, since the clamp has no valid range at width 0. In a window 704 wide,
// picture column 11 reads window column 22.
uint32_t WindowImage::at_picture(double x, double y) const {
  const int px = std::clamp(static_cast<int>(x * width / kPictureWidth), 0, width - 1);
  const int py = std::clamp(static_cast<int>(y * height / kPictureHeight), 0, height - 1);
  return at(px, py);
}

uint32_t WaitForPlayerWindow(TestXClient &x, const std::string &title_part, int timeout_ms) {
  xcb_connection_t *c = x.connection();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    for (uint32_t w : ChildWindows(x, x.root()))
      if (WindowTitle(c, w).find(title_part) != std::string::npos && Viewable(c, w)) return w;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

std::vector<uint32_t> ChildWindows(TestXClient &x, uint32_t window) {
  xcb_connection_t *c = x.connection();
  std::vector<uint32_t> children;
  auto *r = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
  if (!r) return children;
  const xcb_window_t *list = xcb_query_tree_children(r);
  // The list lies inside the reply, so it is copied before the reply is freed.
  children.assign(list, list + xcb_query_tree_children_length(r));
  std::free(r);
  return children;
}

std::vector<uint32_t> CellWindows(TestXClient &x, uint32_t top) {
  std::vector<uint32_t> cells;
  for (uint32_t w : ChildWindows(x, top))
    if (WindowTitle(x.connection(), w) != "seek bar") cells.push_back(w);
  return cells;
}

uint32_t SeekBarWindow(TestXClient &x, uint32_t top) {
  for (uint32_t w : ChildWindows(x, top))
    if (WindowTitle(x.connection(), w) == "seek bar") return w;
  return 0;
}

WindowImage ReadWindow(TestXClient &x, uint32_t window) {
  xcb_connection_t *c = x.connection();
  WindowImage image;
  auto *g = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
  if (!g) return image;
  image.width = g->width;
  image.height = g->height;
  std::free(g);
  image.pixels = x.ReadPixels(window, 0, 0, image.width, image.height);
  // Geometry and pixels come from separate requests. If the pixel count does not fit the size, the
  // image is emptied, so callers need only test for empty pixels.
  if (image.pixels.size() != static_cast<size_t>(image.width) * image.height) image = {};
  return image;
}

std::optional<WindowImage> ReadImageFile(const std::string &path) {
  std::string raw;
  const int status = RunCapture(
      "ffmpeg -loglevel error -i " + ShellQuote(path) + " -f rawvideo -pix_fmt rgb24 -", raw);
  if (status != 0 || raw.size() != static_cast<size_t>(kPictureWidth) * kPictureHeight * 3)
    return std::nullopt;
  WindowImage image;
  image.width = kPictureWidth;
  image.height = kPictureHeight;
  // Each byte passes through uint8_t first: where char is signed, 0xBF would otherwise extend into
  // the higher channels.
  for (size_t i = 0; i + 2 < raw.size(); i += 3)
    image.pixels.push_back(static_cast<uint32_t>(static_cast<uint8_t>(raw[i])) << 16 |
                           static_cast<uint32_t>(static_cast<uint8_t>(raw[i + 1])) << 8 |
                           static_cast<uint8_t>(raw[i + 2]));
  return image;
}

std::optional<uint32_t> ReadCounter(const WindowImage &image) {
  // A black window would read as picture 0: the bars must be there too.
  if (image.pixels.empty() || BarsAcross(image, kBarRow) < 6) return std::nullopt;
  uint32_t value = 0;
  for (int bit = 0; bit < kCounterBits; ++bit) {
    // Samples the centre of each block (columns 11, 33, 55 and so on), away from edges blurred by
    // scaling. Picture 50 is binary 110010, so blocks 10, 11 and 14 are white.
    const int luma = Luma(image.at_picture(bit * kBlockWidth + kBlockWidth / 2.0, kCounterRow));
    // A grey block means the counter is covered or blended, so no number is given rather than a
    // wrong one.
    if (luma > 60 && luma < 190) return std::nullopt;
    value = value << 1 | (luma >= 190 ? 1u : 0u);
  }
  return value;
}

::testing::AssertionResult ShowsBarsOf(const WindowImage &image, uint32_t index) {
  if (image.pixels.empty()) return ::testing::AssertionFailure() << "no image";
  // Column c shows what stood at c + shift in picture 0. For picture 50 the shift is 200, so
  // column 9 falls at 209: bar 4, 33 pixels into it.
  const int shift = static_cast<int>((index * kShiftPerPicture) % (8 * kBarWidth));
  int checked = 0;
  // Clear of the frame the grid draws around its selected cell (4 pixels
  // and more wide).
  for (int col = 9; col < kPictureWidth - 9; col += 7) {
    const int within = (col + shift) % kBarWidth;
    if (within < 6 || within > kBarWidth - 6) continue;  // the scaler blends at edges
    const uint32_t want = kBars[((col + shift) / kBarWidth) % 8];
    const uint32_t got = image.at_picture(col, kBarRow);
    if (!Near(got, want)) {
      char text[64];
      std::snprintf(text, sizeof text, "0x%06x instead of 0x%06x", got, want);
      return ::testing::AssertionFailure() << "picture " << index << ", column " << col << ": "
                                           << text;
    }
    ++checked;
  }
  return ::testing::AssertionSuccess() << checked << " points";
}

int BarsAcross(const WindowImage &image, double picture_row) {
  if (image.pixels.empty()) return 0;
  const int row = std::clamp(static_cast<int>(picture_row * image.height / kPictureHeight), 0,
                             image.height - 1);
  int runs = 0, last = -1, length = 0;
  for (int px = 0; px < image.width; ++px) {
    const int bar = BarOf(image.at(px, row));
    // A pixel matching no bar has the value -1 and ends the run, so blended edges separate bars
    // without being counted. Testing for exactly 5 counts a wide bar once.
    length = bar == last ? length + 1 : 1;
    last = bar;
    if (bar >= 0 && length == 5) ++runs;  // a bar counts once it is 5 pixels wide
  }
  return runs;
}

std::optional<WindowImage> WaitForPicture(TestXClient &x, uint32_t window, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    WindowImage image = ReadWindow(x, window);
    if (ReadCounter(image)) return image;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

std::optional<uint32_t> WaitForCounter(TestXClient &x, uint32_t window, int timeout_ms) {
  const auto image = WaitForPicture(x, window, timeout_ms);
  // Decodes the image already found; a second read could show a later picture or none.
  return image ? ReadCounter(*image) : std::nullopt;
}

bool SendKey(TestXClient &x, uint32_t window, uint32_t keysym) {
  xcb_connection_t *c = x.connection();
  uint8_t keycode = 0;
  bool shift = false;
  if (!FindKey(c, keysym, keycode, shift)) return false;
  xcb_key_press_event_t e{};
  e.response_type = XCB_KEY_PRESS;
  e.detail = keycode;
  e.root = x.root();
  e.event = window;
  e.state = shift ? XCB_MOD_MASK_SHIFT : 0;
  e.same_screen = 1;
  // The event goes straight to clients that selected key presses on this window, whatever has the
  // focus. No release follows, and the Shift state travels in the event itself.
  xcb_send_event(c, 0, window, XCB_EVENT_MASK_KEY_PRESS, reinterpret_cast<const char *>(&e));
  return x.Sync();
}

bool SendDrag(TestXClient &x, uint32_t window, int x0, int y0, int x1, int y1) {
  xcb_connection_t *c = x.connection();
  // The state holds the buttons as they were before the event: none at the press, button 1 during
  // the motion and at the release.
  auto button = [&](uint8_t type, int px, int py, uint16_t state) {
    xcb_button_press_event_t e{};
    e.response_type = type;
    e.detail = 1;
    e.root = x.root();
    e.event = window;
    e.event_x = static_cast<int16_t>(px);
    e.event_y = static_cast<int16_t>(py);
    e.state = state;
    e.same_screen = 1;
    const uint32_t mask = type == XCB_BUTTON_PRESS ? XCB_EVENT_MASK_BUTTON_PRESS
                          : type == XCB_BUTTON_RELEASE ? XCB_EVENT_MASK_BUTTON_RELEASE
                                                       : XCB_EVENT_MASK_BUTTON_1_MOTION;
    xcb_send_event(c, 0, window, mask, reinterpret_cast<const char *>(&e));
  };
  button(XCB_BUTTON_PRESS, x0, y0, 0);
  // One motion at the midpoint stands for the whole drag. With equal start and end points the
  // sequence is a click in place, which is how the seek bar test uses it.
  button(XCB_MOTION_NOTIFY, (x0 + x1) / 2, (y0 + y1) / 2, XCB_BUTTON_MASK_1);
  button(XCB_BUTTON_RELEASE, x1, y1, XCB_BUTTON_MASK_1);
  return x.Sync();
}

}  // namespace tavro::test

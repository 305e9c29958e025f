// Looking at tavro-play from outside, as a user's X server sees it: its
// windows, what they show (the synthetic recording's bars and frame
// counter, the on-screen display) and keys and mouse sent to them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_x_client.h"

namespace tavro::test {

// The picture size of the recordings these tests play.
inline constexpr int kPictureWidth = 352;
inline constexpr int kPictureHeight = 288;

// The top-level window whose title holds `title_part`, once it is mapped;
// 0 when none appears within timeout_ms.
uint32_t WaitForPlayerWindow(TestXClient &x, const std::string &title_part, int timeout_ms);

// The children of a window, in stacking order (the player creates them in
// port order).
std::vector<uint32_t> ChildWindows(TestXClient &x, uint32_t window);

// The grid's cells of a player's top-level window (its children but the
// seek bar), in port order.
std::vector<uint32_t> CellWindows(TestXClient &x, uint32_t top);

// The seek bar along the bottom of a player's window; 0 when there is none.
uint32_t SeekBarWindow(TestXClient &x, uint32_t top);

struct WindowImage {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0x00RRGGBB
  uint32_t at(int px, int py) const { return pixels[static_cast<size_t>(py) * width + px]; }
  // The pixel showing picture pixel (x, y) when the whole picture fills
  // the window.
  uint32_t at_picture(double x, double y) const;
  bool operator==(const WindowImage &o) const = default;
};

// One atomic read of the whole window: every pixel of one picture.
WindowImage ReadWindow(TestXClient &x, uint32_t window);

// A picture file (BMP, PPM) of the test's picture size as FFmpeg reads it;
// nothing when FFmpeg cannot read it or it has another size.
std::optional<WindowImage> ReadImageFile(const std::string &path);

// The frame counter along the bottom of the test pattern, when the window
// shows it (every block clearly black or white).
std::optional<uint32_t> ReadCounter(const WindowImage &image);

// Whether the colour bars of picture `index` are where the pattern puts them
// (points clear of bar edges, below the noise patch, above the counter).
::testing::AssertionResult ShowsBarsOf(const WindowImage &image, uint32_t index);

// Bars counted along a row of the window, clear of the noise patch: 8 for the
// whole picture, fewer when zoomed in.
int BarsAcross(const WindowImage &image, double picture_row);

// Reads the window until it shows a picture of the pattern (its counter
// readable), up to timeout_ms.
std::optional<WindowImage> WaitForPicture(TestXClient &x, uint32_t window, int timeout_ms);

// Reads the counter until it shows, up to timeout_ms.
std::optional<uint32_t> WaitForCounter(TestXClient &x, uint32_t window, int timeout_ms);

// A key press as the X server would send it, to the top-level window.
bool SendKey(TestXClient &x, uint32_t window, uint32_t keysym);

// Mouse button 1 pressed at (x0, y0), dragged and released at (x1, y1), in
// the window's coordinates.
bool SendDrag(TestXClient &x, uint32_t window, int x0, int y0, int x1, int y1);

}  // namespace tavro::test

// Reading back what the renderer put in a window: the window's rectangle in
// root coordinates, and a comparison of its pixels with the test picture of
// picture_pattern.h as a source rectangle stretched onto a destination
// should show it.
#pragma once

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/x11/xcb_reply.h"
#include "support/test_x_client.h"
#include "tavro_mp4play.h"
#include "video/picture_pattern.h"

namespace tavro::test {

inline constexpr int kPixelTolerance = 12;

// A rectangle of the picture painted over in one colour.
struct Overlay {
  TavroRect rect;
  Rgb colour;
};

// The window's area in root coordinates, asked on the test's connection;
// all zero when the server does not answer.
inline TavroRect WindowRootRect(TestXClient &client, uint32_t window) {
  xcb_connection_t *c = client.connection();
  const unsigned int geometry = xcb_get_geometry(c, window).sequence;
  const unsigned int origin = xcb_translate_coordinates(c, window, client.root(), 0, 0).sequence;
  auto *g = static_cast<xcb_get_geometry_reply_t *>(
      platform::WaitForXcbReply(c, geometry, kDefaultEventWaitMs));
  auto *t = static_cast<xcb_translate_coordinates_reply_t *>(
      platform::WaitForXcbReply(c, origin, kDefaultEventWaitMs));
  TavroRect r{};
  if (g && t) r = {t->dst_x, t->dst_y, t->dst_x + g->width, t->dst_y + g->height};
  free(g);
  free(t);
  return r;
}

// Compares a grid of the window's pixels with what the picture (width x
// height), its source rectangle stretched onto dest, should put there;
// outside dest the window keeps its background. Points near an edge of a
// bar, of the overlay or of dest are skipped: the scaler blends there.
inline ::testing::AssertionResult WindowShowsPicture(TestXClient &client, uint32_t window,
                                                   uint32_t background, const TavroRect &dest,
                                                   const TavroRect *source, int width,
                                                   int height, const Overlay *overlay = nullptr) {
  const TavroRect win = WindowRootRect(client, window);
  const int ww = win.right - win.left, wh = win.bottom - win.top;
  std::vector<uint32_t> pixels = client.ReadPixels(window, 0, 0, ww, wh);
  if (pixels.size() != static_cast<size_t>(ww) * wh)
    return ::testing::AssertionFailure() << "cannot read the window";
  const TavroRect src = source ? *source : TavroRect{0, 0, width, height};
  const double sx = double(src.right - src.left) / (dest.right - dest.left);
  const double sy = double(src.bottom - src.top) / (dest.bottom - dest.top);
  // A shrinking scaler blends over more source pixels.
  const double margin = 3 + 2 * std::max(sx, sy);
  int checked = 0;
  for (int wy = 1; wy < wh; wy += 6)
    for (int wx = 1; wx < ww; wx += 6) {
      const int rx = win.left + wx, ry = win.top + wy;
      Rgb want;
      if (rx < dest.left - 2 || rx >= dest.right + 2 || ry < dest.top - 2 ||
          ry >= dest.bottom + 2) {
        want = {static_cast<int>((background >> 16) & 0xFF), static_cast<int>((background >> 8) & 0xFF),
                static_cast<int>(background & 0xFF)};
      } else if (rx < dest.left + 2 || rx >= dest.right - 2 || ry < dest.top + 2 ||
                 ry >= dest.bottom - 2) {
        continue;
      } else {
        const double px = src.left + (rx - dest.left + 0.5) * sx - 0.5;
        const double py = src.top + (ry - dest.top + 0.5) * sy - 0.5;
        if (DistanceToEdge(px, py, width, height) < margin) continue;
        want = BarColour(static_cast<int>(px + 0.5), static_cast<int>(py + 0.5), width, height);
        if (overlay) {
          const TavroRect &o = overlay->rect;
          const double d = std::min({std::abs(px - o.left), std::abs(px - o.right),
                                     std::abs(py - o.top), std::abs(py - o.bottom)});
          const bool inside = px > o.left && px < o.right && py > o.top && py < o.bottom;
          if (d < margin && (inside || (px > o.left - margin && px < o.right + margin &&
                                        py > o.top - margin && py < o.bottom + margin)))
            continue;
          if (inside) want = overlay->colour;
        }
      }
      const uint32_t p = pixels[static_cast<size_t>(wy) * ww + wx];
      const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      if (std::abs(r - want.r) > kPixelTolerance || std::abs(g - want.g) > kPixelTolerance ||
          std::abs(b - want.b) > kPixelTolerance)
        return ::testing::AssertionFailure()
               << "window pixel (" << wx << ", " << wy << ") is " << r << "," << g << "," << b
               << " want " << want.r << "," << want.g << "," << want.b;
      ++checked;
    }
  if (checked < 50) return ::testing::AssertionFailure() << "only " << checked << " points";
  return ::testing::AssertionSuccess();
}


}  // namespace tavro::test

// The test picture of the renderer tests: eight colour bars in the top half
// and the same bars reversed in the bottom half, so both a horizontal and a
// vertical mix-up show. Written into a locked surface as YV12 or UYVY.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "tavro_mp4play.h"

namespace tavro::test {

struct Rgb {
  int r, g, b;
};

inline constexpr Rgb kBars[8] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                 {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};

inline Rgb BarColour(int x, int y, int width, int height) {
  int i = x * 8 / width;
  return kBars[y >= height / 2 ? 7 - i : i];
}

// Distance in picture pixels from (x, y) to the nearest bar edge.
inline double DistanceToEdge(double x, double y, int width, int height) {
  double d = std::abs(y - height / 2.0);
  for (int k = 1; k < 8; ++k) {
    double e = std::abs(x - k * width / 8.0);
    if (e < d) d = e;
  }
  return d;
}

struct Yuv {
  uint8_t y, u, v;
};

// BT.601 with studio range, as a display takes YUV.
inline Yuv ToYuv(Rgb c) {
  auto round = [](double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v + 0.5); };
  return {round(16 + 0.257 * c.r + 0.504 * c.g + 0.098 * c.b),
          round(128 - 0.148 * c.r - 0.291 * c.g + 0.439 * c.b),
          round(128 + 0.439 * c.r - 0.368 * c.g - 0.071 * c.b)};
}

inline void WriteBars(uint8_t *mem, int pic_type, int pitch, int width, int height) {
  if (pic_type == TAVRO_PICTYPE_YV12) {
    uint8_t *v_plane = mem + pitch * height;
    uint8_t *u_plane = mem + pitch * height * 5 / 4;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        Yuv c = ToYuv(BarColour(x, y, width, height));
        mem[y * pitch + x] = c.y;
        if (x % 2 == 0 && y % 2 == 0) {
          v_plane[(y / 2) * (pitch / 2) + x / 2] = c.v;
          u_plane[(y / 2) * (pitch / 2) + x / 2] = c.u;
        }
      }
  } else {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; x += 2) {
        Yuv c0 = ToYuv(BarColour(x, y, width, height));
        Yuv c1 = ToYuv(BarColour(x + 1, y, width, height));
        uint8_t *q = mem + y * pitch + x * 2;
        q[0] = c0.u;
        q[1] = c0.y;
        q[2] = c0.v;
        q[3] = c1.y;
      }
  }
}

}  // namespace tavro::test

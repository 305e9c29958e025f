#include "writer/test_pattern.h"

#include <algorithm>

namespace tavro::writer {

namespace {

struct Yuv {
  uint8_t y, u, v;
};

// 75% colour bars, BT.601 limited range.
constexpr Yuv kBars[8] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                          {84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128}};

constexpr int kCounterBits = 16;
constexpr int kShiftPerPicture = 4;

}  // namespace

void DrawTestPattern(uint32_t index, platform::I420Picture &picture) {
  const int w = picture.width, h = picture.height;
  const int cw = w / 2, ch = h / 2;
  const int bar_width = std::max(2, w / 8);
  const int shift = static_cast<int>((static_cast<uint64_t>(index) * kShiftPerPicture) % (8u * bar_width));
  // The counter band is the bottom eighth, in whole chroma rows.
  const int band_top = std::max(0, (h - std::max(2, h / 8)) & ~1);
  const int block_width = std::max(2, (w / kCounterBits) & ~1);

  for (int row = 0; row < h; ++row) {
    uint8_t *y = picture.y.data() + static_cast<size_t>(row) * w;
    for (int col = 0; col < w; ++col) {
      if (row >= band_top) {
        const int bit = col / block_width;
        const bool on = bit < kCounterBits && ((index >> (kCounterBits - 1 - bit)) & 1u);
        y[col] = on ? 235 : 16;
      } else {
        y[col] = kBars[((col + shift) / bar_width) % 8].y;
      }
    }
  }
  for (int row = 0; row < ch; ++row) {
    uint8_t *u = picture.u.data() + static_cast<size_t>(row) * cw;
    uint8_t *v = picture.v.data() + static_cast<size_t>(row) * cw;
    for (int col = 0; col < cw; ++col) {
      if (row * 2 >= band_top) {
        u[col] = v[col] = 128;
      } else {
        const Yuv &bar = kBars[((col * 2 + shift) / bar_width) % 8];
        u[col] = bar.u;
        v[col] = bar.v;
      }
    }
  }
}

}  // namespace tavro::writer

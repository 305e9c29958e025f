/*
 * Paints a picture in three passes: luma over the whole area, then the half-size chroma planes,
 * then noise over part of the luma. The index and the picture size decide the content between
 * them, through the shift of the bars, the lit blocks and the noise seed. The planes must already
 * have their full size, because rows are written through raw pointers.
 */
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

// A sixteenth of the picture, right of centre near the top.
struct Patch {
  int x0, y0, x1, y1;
};

Patch NoisePatch(int w, int h) { return {w * 5 / 8, h / 8, w * 7 / 8, h * 3 / 8}; }

void DrawNoise(uint32_t index, const Patch &patch, platform::I420Picture &picture) {
  uint32_t state = 0x9E3779B9u ^ (index * 0x85EBCA6Bu);
  for (int row = patch.y0; row < patch.y1; ++row) {
    uint8_t *y = picture.y.data() + static_cast<size_t>(row) * picture.width;
    for (int col = patch.x0; col < patch.x1; ++col) {
      state = state * 1664525u + 1013904223u;
      // The top byte of the state is scaled into limited range: 0 gives 16 and 255 gives 235.
      y[col] = static_cast<uint8_t>(16 + (state >> 24) * 219 / 255);
    }
  }
}

}  // namespace

void DrawTestPattern(uint32_t index, platform::I420Picture &picture) {
  const int w = picture.width, h = picture.height;
  const int cw = w / 2, ch = h / 2;
  const int bar_width = std::max(2, w / 8);
  // At width 704 a bar is 88 pixels wide and the row of bars repeats after 704, so picture 177 is
  // shifted by 708 % 704 = 4. The 64-bit product keeps a large index from overflowing.
  const int shift = static_cast<int>((static_cast<uint64_t>(index) * kShiftPerPicture) % (8u * bar_width));
  // The counter band is the bottom eighth, in whole chroma rows.
  const int band_top = std::max(0, (h - std::max(2, h / 8)) & ~1);
  const int block_width = std::max(2, (w / kCounterBits) & ~1);

  for (int row = 0; row < h; ++row) {
    uint8_t *y = picture.y.data() + static_cast<size_t>(row) * w;
    for (int col = 0; col < w; ++col) {
      if (row >= band_top) {
        const int bit = col / block_width;
        // The leftmost block is bit 15, so index 5 lights blocks 13 and 15. Higher bits of the
        // index are not shown, and columns past the sixteenth block stay black.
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
      // band_top is even, so the chroma edge meets the luma edge: at height 576 they are rows 252
      // and 504.
      if (row * 2 >= band_top) {
        u[col] = v[col] = 128;
      } else {
        const Yuv &bar = kBars[((col * 2 + shift) / bar_width) % 8];
        u[col] = bar.u;
        v[col] = bar.v;
      }
    }
  }
  DrawNoise(index, NoisePatch(w, h), picture);
}

}  // namespace tavro::writer

// YV12 to RGB24 for programs that analyse pictures: the colours the display
// shows (BT.601, limited range), the stride honoured, bad sizes refused
// without a byte written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine/picture_conversion.h"

namespace {

using tavro::ConvertToRgb24;

struct Yuv {
  uint8_t y, u, v;
};

// A tight YV12 picture of one colour: Y plane, then V, then U.
std::vector<uint8_t> Flat(int w, int h, Yuv c) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3 / 2);
  const size_t luma = static_cast<size_t>(w) * h;
  std::fill(p.begin(), p.begin() + luma, c.y);
  std::fill(p.begin() + luma, p.begin() + luma + luma / 4, c.v);
  std::fill(p.begin() + luma + luma / 4, p.end(), c.u);
  return p;
}

// BT.601 limited range, the reference every pixel is held to.
uint8_t Clamp(double x) { return static_cast<uint8_t>(std::lround(std::fmin(255, std::fmax(0, x)))); }
void Expected(Yuv c, uint8_t rgb[3]) {
  const double y = 1.164 * (c.y - 16), u = c.u - 128, v = c.v - 128;
  rgb[0] = Clamp(y + 1.596 * v);
  rgb[1] = Clamp(y - 0.392 * u - 0.813 * v);
  rgb[2] = Clamp(y + 2.017 * u);
}

TEST(PictureConversion, ColoursAreBt601LimitedRange) {
  const Yuv cases[] = {{16, 128, 128}, {235, 128, 128}, {81, 90, 240},   // black, white, red
                       {145, 54, 34},  {41, 240, 110},  {126, 128, 128}};  // green, blue, grey
  for (Yuv c : cases) {
    SCOPED_TRACE(testing::Message() << "Y " << int(c.y) << " U " << int(c.u) << " V " << int(c.v));
    const auto pic = Flat(16, 8, c);
    std::vector<uint8_t> out(16 * 8 * 3);
    ASSERT_EQ(ConvertToRgb24(pic.data(), 16, 8, out.data(), 16 * 3), 1);
    uint8_t want[3];
    Expected(c, want);
    for (size_t i = 0; i < out.size(); i += 3)
      for (int ch = 0; ch < 3; ++ch) ASSERT_NEAR(out[i + ch], want[ch], 2) << "pixel " << i / 3;
  }
}

TEST(PictureConversion, PlanesAreReadInYV12Order) {
  // Left half red, right half blue: a swapped U and V, or a wrong chroma
  // stride, shows as the wrong colour on one side.
  const int w = 32, h = 4;
  std::vector<uint8_t> pic(w * h * 3 / 2);
  uint8_t *y = pic.data(), *v = y + w * h, *u = v + w * h / 4;
  for (int row = 0; row < h; ++row)
    for (int col = 0; col < w; ++col) y[row * w + col] = col < w / 2 ? 81 : 41;
  for (int row = 0; row < h / 2; ++row)
    for (int col = 0; col < w / 2; ++col) {
      u[row * w / 2 + col] = col < w / 4 ? 90 : 240;
      v[row * w / 2 + col] = col < w / 4 ? 240 : 110;
    }
  std::vector<uint8_t> out(w * h * 3);
  ASSERT_EQ(ConvertToRgb24(pic.data(), w, h, out.data(), w * 3), 1);
  const uint8_t *left = &out[(1 * w + 2) * 3], *right = &out[(1 * w + w - 3) * 3];
  EXPECT_GT(left[0], 200);
  EXPECT_LT(left[2], 60);
  EXPECT_GT(right[2], 200);
  EXPECT_LT(right[0], 60);
}

TEST(PictureConversion, RowsGoAtTheStrideAndThePaddingIsLeftAlone) {
  // 24 and 40 pixels: the converter's vector path writes 16 pixels at a time.
  for (const int w : {24, 32, 40}) {
  const int h = 6, stride = w * 3 + 5;
  SCOPED_TRACE(w);
  const auto pic = Flat(w, h, {235, 128, 128});
  std::vector<uint8_t> out(static_cast<size_t>(stride) * h, 0x5A);
  ASSERT_EQ(ConvertToRgb24(pic.data(), w, h, out.data(), stride), 1);
  for (int row = 0; row < h; ++row) {
    for (int i = 0; i < w * 3; ++i) ASSERT_GE(out[row * stride + i], 250) << "row " << row;
    for (int i = w * 3; i < stride; ++i) ASSERT_EQ(out[row * stride + i], 0x5A) << "row " << row;
  }
  }
}

TEST(PictureConversion, EveryPixelOfEveryWidthIsWrittenAndNoByteBeyond) {
  // Widths that are not a multiple of the converter's 16-pixel vectors:
  // the last pixels of a row must still be converted, and nothing may be
  // written after the picture (a sanitizer build also sees reads past the
  // source).
  for (int w = 2; w <= 66; w += 2) {
    SCOPED_TRACE(w);
    const int h = 4;
    const auto pic = Flat(w, h, {235, 128, 128});
    std::vector<uint8_t> out(static_cast<size_t>(w) * 3 * h + 64, 0x5A);
    ASSERT_EQ(ConvertToRgb24(pic.data(), w, h, out.data(), w * 3), 1);
    for (int i = 0; i < w * 3 * h; ++i) ASSERT_GE(out[i], 250) << "byte " << i;
    for (size_t i = static_cast<size_t>(w) * 3 * h; i < out.size(); ++i) ASSERT_EQ(out[i], 0x5A);
  }
}

TEST(PictureConversion, BadArgumentsAreRefusedAndNothingIsWritten) {
  struct Case {
    const char *what;
    int32_t width, height, stride;
  };
  const Case cases[] = {
      {"zero width", 0, 8, 48},        {"negative height", 16, -2, 48},
      {"odd width", 15, 8, 48},        {"odd height", 16, 7, 48},
      {"too wide", 4098, 2, 4098 * 3}, {"stride short by one", 16, 8, 47},
      {"negative stride", 16, 8, -48},
  };
  const auto pic = Flat(4098, 8, {100, 128, 128});
  std::vector<uint8_t> out(4098 * 3 * 8, 0x5A);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ConvertToRgb24(pic.data(), c.width, c.height, out.data(), c.stride), 0);
    for (uint8_t b : out) ASSERT_EQ(b, 0x5A);
  }
}

TEST(PictureConversion, ThreadsConvertPicturesOfTheirOwnSizesAtOnce) {
  // Each thread keeps its own converter: sizes that change between calls
  // on one thread, and other threads converting meanwhile, give right
  // pictures.
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 50; ++i) {
        const int w = 16 + 2 * ((t + i) % 5), h = 8 + 2 * (i % 3);
        const auto pic = Flat(w, h, {235, 128, 128});
        std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3);
        if (ConvertToRgb24(pic.data(), w, h, out.data(), w * 3) != 1) ++failures[t];
        for (uint8_t b : out)
          if (b < 250) ++failures[t];
      }
    });
  for (auto &th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace

#include "platform/picture_convert.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstddef>
#include <cstring>
#include <vector>

namespace tavro::platform {

namespace {

// libswscale's vector code converts 16 pixels at a time: for a width that
// is not a multiple of 16 it reads past the end of the last source row,
// writes past the end of each output row, and may leave the last pixels of
// a row unwritten. Such pictures go through padded copies of our own.
constexpr int kVectorPixels = 16;

int PaddedWidth(int width) { return (width + kVectorPixels - 1) / kVectorPixels * kVectorPixels; }

// One converter a thread, made again when the size changes: making one
// costs far more than converting a small picture, and a reader converts
// picture after picture of one size.
struct ThreadConverter {
  SwsContext *ctx = nullptr;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> padded_in;   // Y, U, V at the padded width
  std::vector<uint8_t> padded_out;  // RGB24 rows at the padded width
  ~ThreadConverter() { sws_freeContext(ctx); }
  SwsContext *For(int w, int h) {
    if (ctx && w == width && h == height) return ctx;
    sws_freeContext(ctx);
    // Same size in and out: libswscale takes its unscaled path, the one
    // FFmpeg's own rgb24 output takes, whatever the scaling flag.
    ctx = sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr,
                         nullptr, nullptr);
    width = ctx ? w : 0;
    height = ctx ? h : 0;
    return ctx;
  }
};

thread_local ThreadConverter t_converter;

// Copies a plane into rows of `padded` bytes, the last byte of each row
// repeated into the padding.
void PadPlane(const uint8_t *src, int w, int h, uint8_t *dst, int padded) {
  for (int y = 0; y < h; ++y) {
    const uint8_t *s = src + static_cast<size_t>(y) * w;
    uint8_t *d = dst + static_cast<size_t>(y) * padded;
    std::memcpy(d, s, w);
    std::memset(d + w, s[w - 1], padded - w);
  }
}

bool ConvertPadded(const uint8_t *yv12, int width, int height, uint8_t *out, int out_stride) {
  ThreadConverter &c = t_converter;
  const int pw = PaddedWidth(width);
  SwsContext *ctx = c.For(pw, height);
  if (!ctx) return false;
  const size_t luma = static_cast<size_t>(width) * height;
  const size_t chroma = luma / 4;
  const size_t padded_luma = static_cast<size_t>(pw) * height;
  const size_t padded_chroma = padded_luma / 4;
  // Room for the vector code's reads and writes past the last row.
  c.padded_in.resize(padded_luma + 2 * padded_chroma + kVectorPixels * 4);
  c.padded_out.resize(static_cast<size_t>(pw) * 3 * height + kVectorPixels * 3);
  uint8_t *y = c.padded_in.data(), *u = y + padded_luma, *v = u + padded_chroma;
  PadPlane(yv12, width, height, y, pw);
  PadPlane(yv12 + luma + chroma, width / 2, height / 2, u, pw / 2);
  PadPlane(yv12 + luma, width / 2, height / 2, v, pw / 2);
  const uint8_t *planes[4] = {y, u, v, nullptr};
  const int strides[4] = {pw, pw / 2, pw / 2, 0};
  uint8_t *dst[4] = {c.padded_out.data(), nullptr, nullptr, nullptr};
  const int dst_strides[4] = {pw * 3, 0, 0, 0};
  if (sws_scale(ctx, planes, strides, 0, height, dst, dst_strides) != height) return false;
  for (int row = 0; row < height; ++row)
    std::memcpy(out + static_cast<size_t>(row) * out_stride,
                c.padded_out.data() + static_cast<size_t>(row) * pw * 3,
                static_cast<size_t>(width) * 3);
  return true;
}

}  // namespace

bool ConvertYV12ToRgb24(const uint8_t *yv12, int width, int height, uint8_t *out,
                        int out_stride) {
  if (width % kVectorPixels != 0) return ConvertPadded(yv12, width, height, out, out_stride);
  SwsContext *ctx = t_converter.For(width, height);
  if (!ctx) return false;
  const size_t luma = static_cast<size_t>(width) * height;
  const size_t chroma = luma / 4;
  // YV12 stores V before U; the converter's planes are Y, U, V.
  const uint8_t *planes[4] = {yv12, yv12 + luma + chroma, yv12 + luma, nullptr};
  const int strides[4] = {width, width / 2, width / 2, 0};
  uint8_t *dst[4] = {out, nullptr, nullptr, nullptr};
  const int dst_strides[4] = {out_stride, 0, 0, 0};
  return sws_scale(ctx, planes, strides, 0, height, dst, dst_strides) == height;
}

}  // namespace tavro::platform

#include "engine/picture_conversion.h"

#include "platform/picture_convert.h"

namespace tavro {

namespace {

// Odd sizes are refused: the decode callback's tight YV12 has chroma planes
// of exactly half the width and height, which an odd side cannot have.
bool ConvertibleSide(int32_t side) { return side > 0 && side <= kMaxConvertSide && side % 2 == 0; }

}  // namespace

int32_t ConvertToRgb24(const uint8_t *yv12, int32_t width, int32_t height, uint8_t *out,
                       int32_t out_stride) {
  if (!yv12 || !out || !ConvertibleSide(width) || !ConvertibleSide(height)) return 0;
  if (out_stride < width * 3) return 0;
  return platform::ConvertYV12ToRgb24(yv12, width, height, out, out_stride) ? 1 : 0;
}

}  // namespace tavro

// Decoded pictures converted for programs that analyse them.
#pragma once

#include <cstdint>

namespace tavro {

// The largest side a picture to convert may have: the display's own limit.
inline constexpr int32_t kMaxConvertSide = 4096;

// A tight YV12 picture as the decode callback hands it out to packed RGB24
// rows out_stride bytes apart. 0 for a null picture or output, a width or
// height that is odd, not positive or above kMaxConvertSide, or a stride
// below width * 3; 1 once converted.
int32_t ConvertToRgb24(const uint8_t *yv12, int32_t width, int32_t height, uint8_t *out,
                       int32_t out_stride);

}  // namespace tavro

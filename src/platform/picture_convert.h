// Colour conversion of decoded pictures for programs that analyse them:
// libswscale, the same converter the display uses, so a converted picture
// has the colours the window shows.
#pragma once

#include <cstdint>

namespace tavro::platform {

// Tight YV12 (Y width x height, then V and U at half width and height) to
// packed RGB24 (bytes R, G, B), rows out_stride bytes apart, BT.601 limited
// range. The caller checks the sizes. Each thread keeps its own converter
// for the last size it converted, so threads convert at once without a
// lock. False when no converter can be made.
bool ConvertYV12ToRgb24(const uint8_t *yv12, int width, int height, uint8_t *out,
                        int out_stride);

}  // namespace tavro::platform

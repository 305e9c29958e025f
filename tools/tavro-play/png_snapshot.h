// Snapshots as the screen shows them: the picture converted with the
// display's colour matrix and range (BT.601, limited range expanded to full)
// and written as PNG. The library's own BMP conversion keeps the recorder's
// bytes, which look washed out (black at 16, white at 235).
#pragma once

#include <cstdint>
#include <string>

#include "options.h"

namespace tavro::play {

// Writes a picture as the display or decode callback hands it out (type a
// TAVRO_PICTYPE_ code, rows size / height / 1.5 bytes apart for YV12) to a
// PNG file; false with error set when it cannot.
bool WritePngSnapshot(const uint8_t *picture, int32_t size, int32_t width, int32_t height,
                      int32_t type, const std::string &path, std::string &error);

// A snapshot in the format asked for: PNG as above, or the library's BMP.
bool WriteSnapshot(SnapshotFormat format, const uint8_t *picture, int32_t size, int32_t width,
                   int32_t height, int32_t type, const std::string &path, std::string &error);

}  // namespace tavro::play

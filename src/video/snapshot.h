// Snapshots: a picture as the display callback hands it out, saved as a
// 24-bit uncompressed BMP file.
#pragma once

#include <cstdint>

namespace tavro {

enum class BmpInput { kPlanarYVU = 0, kRgb32 = 1 };

// Converts the picture to BGR and writes it, rows bottom-up and padded to
// four bytes. kPlanarYVU takes tight planes: Y (width x height), then V and
// U (width/2 x height/2 each). kRgb32 takes rows of B, G, R, X pixels,
// rgb_stride bytes apart. 0 on success, -1 when the name or the picture is
// null, memory runs out or the file cannot be created.
int WriteBmpFile(const char *file_name, const uint8_t *picture, int32_t width, int32_t height,
                 BmpInput input, int32_t rgb_stride);

// A picture as the display callback hands it out (type a TAVRO_PICTYPE_
// code, size its bytes) to a BMP file. A picture that is null, of another
// type, of odd or non-positive dimensions or smaller than they imply is not
// written, and neither is one whose file cannot be written: both still give
// 1. 0 only when memory runs out.
int32_t ConvertToBmpFile(const void *picture, int32_t size, int32_t width, int32_t height,
                         int32_t type, const char *file_name);

}  // namespace tavro

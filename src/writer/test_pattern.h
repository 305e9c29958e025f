// The synthetic picture: colour bars that move 4 pixels a picture, a patch of
// grey noise that changes every picture (it gives the frames the size of a
// camera's, about 3.5 Mbit/s at 704x576 and 25 fps), and along the bottom a
// row of black and white blocks spelling the picture's index in binary, so
// every picture differs from its neighbours and can be told apart.
#pragma once

#include <cstdint>

#include "platform/encode/h264_encoder.h"

namespace tavro::writer {

// Draws picture `index` into `picture`, whose size is already set.
void DrawTestPattern(uint32_t index, platform::I420Picture &picture);

}  // namespace tavro::writer

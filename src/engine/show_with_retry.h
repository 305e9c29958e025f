// Showing a picture in the trick-play and fast-backward loops: unlike the
// normal loop, they do not give up when the renderer cannot lock its
// surface (no window yet, surfaces being rebuilt) but try again every 4 ms
// until it works or Stop is called.
#pragma once

#include <cstdint>

#include "file/format.h"

namespace tavro {

struct PlayPort;
struct PlayBuffers;

inline constexpr uint32_t kShowRetryMs = 4;

// Decodes the frame in buffers.frame into the surface and shows it. 1 when
// bStop was seen while waiting for the surface (nothing was shown), else 0.
int32_t ShowWithRetry(PlayPort &port, PlayBuffers &buffers, const FrameHead &head);

// The same with a picture decoded before: tight YV12 (Y, V, U) at the
// port's picture size, written into the surface as a decode would write
// it. Null leaves the surface's last picture.
int32_t ShowPictureWithRetry(PlayPort &port, const uint8_t *picture);

}  // namespace tavro

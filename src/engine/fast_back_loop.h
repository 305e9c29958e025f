// One step of fast backward over the key frames of a recording.
#pragma once

#include <cstdint>

namespace tavro {

struct PlayPort;
struct PlayBuffers;

// 1 when the stop flag was seen (the play thread ends), else 0.
int32_t FastBackLoop(PlayPort &port, PlayBuffers &buffers);

}  // namespace tavro

// One frame of forward playback: take, accept, decode and show (or hand to
// the decode callbacks), then wait out the frame's interval.
#pragma once

namespace tavro {

struct PlayPort;
struct PlayBuffers;

void NormalLoop(PlayPort &port, PlayBuffers &buffers);

}  // namespace tavro

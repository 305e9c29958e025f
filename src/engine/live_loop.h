// One frame of a live feed in open mode 3: take, accept, decode, and show
// it unless a newer frame is already queued. It never waits beyond the
// wait for the next frame, so it sits apart from the paced forward loop.
#pragma once

namespace tavro {

struct PlayPort;
struct PlayBuffers;

void LiveLoop(PlayPort &port, PlayBuffers &buffers);

}  // namespace tavro

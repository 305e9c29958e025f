// The loop bodies that serve requests and pauses: go to a frame, go to a
// time, one frame back, one frame forward, and the refresh while paused.
// Each request body returns 1 when it saw the stop flag (the play thread
// ends) and 0 to go on; it clears its request flag when it is done.
#pragma once

#include <cstdint>

namespace tavro {

struct PlayPort;
struct PlayBuffers;

int32_t GotoFrameLoop(PlayPort &port, PlayBuffers &buffers);
int32_t GotoTimeLoop(PlayPort &port, PlayBuffers &buffers);
int32_t StepBackLoop(PlayPort &port, PlayBuffers &buffers);
int32_t StepLoop(PlayPort &port, PlayBuffers &buffers);
void PauseRefresh(PlayPort &port);

}  // namespace tavro

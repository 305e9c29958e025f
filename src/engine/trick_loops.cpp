// Placeholder bodies: each clears its request and serves nothing, so the
// play thread's dispatch already runs in its final order.
#include "engine/trick_loops.h"

#include "engine/play_port.h"

namespace tavro {

int32_t GotoFrameLoop(PlayPort &port, PlayBuffers &) {
  port.bGotoFrameReq = 0;
  return 0;
}

int32_t GotoTimeLoop(PlayPort &port, PlayBuffers &) {
  port.bGotoTimeReq = 0;
  return 0;
}

int32_t StepBackLoop(PlayPort &port, PlayBuffers &) {
  port.bStepBackReq = 0;
  return 0;
}

int32_t StepLoop(PlayPort &port, PlayBuffers &) {
  port.bStepReq = 0;
  port.bPause = 1;
  return 0;
}

void PauseRefresh(PlayPort &) {}

}  // namespace tavro

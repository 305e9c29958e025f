// Placeholder: fast backward is switched off and nothing is served.
#include "engine/fast_back_loop.h"

#include "engine/play_port.h"

namespace tavro {

int32_t FastBackLoop(PlayPort &port, PlayBuffers &) {
  port.bFastBack = 0;
  return 0;
}

}  // namespace tavro

// The play direction of a port: forward, or backward at full rate through
// the pictures of each group decoded ahead (see reverse_play.h). Each
// function takes a valid port and returns the export's result.
#pragma once

#include <cstdint>

#include "tavro_mp4play.h"

namespace tavro {

struct PlayPort;

// 1 forward, -1 backward; open recordings only.
TAVRO_BOOL SetPlayDirection(PlayPort &port, int32_t direction);
// The direction, 1 unless set to -1 since OpenFile or Stop; a null pointer fails.
TAVRO_BOOL GetPlayDirection(PlayPort &port, int32_t *direction);

}  // namespace tavro

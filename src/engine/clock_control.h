// The recorder's clock of a port: going to the picture of a clock time in a
// recording, and the time stamp of the picture shown last. Each function
// takes a valid port and returns the export's result.
#pragma once

#include <cstdint>

#include "tavro_mp4play.h"

namespace tavro {

struct PlayPort;

// Goes to the last picture stamped at or before the clock (the first for a
// clock before it, the last for one after it) exactly as SetCurrentFrame
// goes to that picture's index. Open recordings only.
TAVRO_BOOL SetPlayedClock(PlayPort &port, uint32_t second, uint32_t microsecond);

// The time stamp of the picture shown or delivered last; 0 before the
// first picture, without a play thread (before Play, after Stop), and for
// null pointers.
TAVRO_BOOL GetPlayedClock(PlayPort &port, uint32_t *second, uint32_t *microsecond);

}  // namespace tavro

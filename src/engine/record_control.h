// Stream recording of a port: the state of its running or last recording.
#pragma once

#include "tavro_mp4play.h"

namespace tavro {

struct PlayPort;

// The port's recording state at *out; 0 when out is null.
TAVRO_BOOL GetRecordState(PlayPort &port, TavroRecordState *out);

}  // namespace tavro

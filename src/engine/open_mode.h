// The values of a port's open mode (PlayPort::nOpenMode): what the play and
// sound threads read their frames from, and how a stream is paced. Callers
// choose between the stream modes with the SetStreamOpenMode export; any
// value they set is kept, and the loops treat every value but
// kOpenModeFile as a stream.
#pragma once

#include <cstdint>

namespace tavro {

inline constexpr int32_t kOpenModeNone = -1;  // nothing opened since the library loaded
inline constexpr int32_t kOpenModeFile = 0;   // a recorded file, read by the port's file reader
inline constexpr int32_t kOpenModeStream = 1;  // a pushed stream, paced by the frames' intervals
// A pushed stream paced by the depth of its frame queue, without speed or
// step control.
inline constexpr int32_t kOpenModeStreamQueuePaced = 2;

}  // namespace tavro

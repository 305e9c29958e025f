// The values of a port's open mode (PlayPort::nOpenMode): what the play and
// sound threads read their frames from, and how a stream is paced. Callers
// choose between the stream modes with the SetStreamOpenMode export; any
// value they set is kept, and the loops treat every value but
// kOpenModeFile as a stream.
#pragma once

#include <cstdint>

#include "tavro_mp4play.h"

namespace tavro {

inline constexpr int32_t kOpenModeNone = -1;   // nothing opened since the library loaded
inline constexpr int32_t kOpenModeFile = 0;    // a recorded file, read by the port's file reader
inline constexpr int32_t kOpenModeStream = 1;  // a pushed stream, paced by the frames' intervals
// A pushed stream paced by the depth of its frame queue, without speed or
// step control.
inline constexpr int32_t kOpenModeStreamQueuePaced = 2;
// A live feed, not paced at all: every frame is decoded as soon as it is
// complete and only the newest of those queued is shown, so the picture
// trails the feed by one decode and a burst after a stall leaves no lasting
// delay. No speed or step control either.
inline constexpr int32_t kOpenModeStreamLive = TAVRO_STREAM_MODE_LIVE;

// The modes of a live feed: no speed or step control, and sound that never
// waits for permits.
inline bool IsLiveFeedMode(int32_t open_mode) {
  return open_mode == kOpenModeStreamQueuePaced || open_mode == kOpenModeStreamLive;
}

}  // namespace tavro

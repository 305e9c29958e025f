// Telling a frame header found by a search from a start code that happens
// to lie inside damaged bytes or inside a payload.
//
// A reader that meets damage searches for the next start code; four bytes
// are a weak sign (sound payloads can hold them, and damaged bytes can too),
// so a candidate counts only when the header behind it is one a recorder
// would have written next: a frame type recorders use, a length within the
// reader's limits, and, when the last good header is known, a frame number
// and a time stamp close to it.
#pragma once

#include <cstdint>

#include "file/format.h"

namespace tavro {

// Frame types recorders write: 1 key frame, 8 sound, the rest of 0..8
// other pictures.
inline constexpr uint32_t kHighestKnownFrameType = 8;
// How far a candidate's frame number may lie after the last good one
// (frames lost with the damage), and before it (a sound frame carries the
// number of the picture before it).
inline constexpr uint32_t kMaxFramesLostInDamage = 15000;
inline constexpr uint32_t kMaxFramesBackInDamage = 2;
// The same for the time stamps, in ms.
inline constexpr uint32_t kMaxTimeLostInDamageMs = 600000;
inline constexpr uint32_t kMaxTimeBackInDamageMs = 2000;

// Whether a header found by a search may be taken as the next frame after
// `last` (null when no good header is known, as after a seek).
bool PlausibleHead(const FrameHead &candidate, const FrameHead *last);

}  // namespace tavro

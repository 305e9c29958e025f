// The exports' side of ports played in step: joining and leaving a group,
// its clock, and the controls that act on a whole group when called on any
// of its members. Each control falls back to the port alone when the port
// is in no group, or its group's clock has not started; otherwise it sets
// the group's clock and applies the same change to every member, each
// member's own play thread then acting on it at its next pass. Each takes
// a valid port and returns the export's result on that port.
#pragma once

#include <cstdint>

#include "tavro_mp4play.h"

namespace tavro {

struct PlayPort;

// 1 .. 16 puts the port into that group, taking the group's clock and state
// when its members play; 0 takes it out. 0 for another value or a port open
// on a stream.
TAVRO_BOOL SetSyncGroup(PlayPort &port, int32_t group);
TAVRO_BOOL GetSyncGroup(PlayPort &port, int32_t *group);
// The clock of the port's group; 0 when in none or not started.
TAVRO_BOOL GetSyncClock(PlayPort &port, uint32_t *second, uint32_t *microsecond);
// A port opened on a stream leaves its group.
void LeaveSyncGroup(PlayPort &port);

// Play: a member that starts playing goes to its group's clock and takes
// its state, or starts the clock when no other member plays.
TAVRO_BOOL GroupPlay(PlayPort &port, TAVRO_HWND window);
TAVRO_BOOL GroupPause(PlayPort &port, TAVRO_BOOL pause);
TAVRO_BOOL GroupSpeedUp(PlayPort &port);
TAVRO_BOOL GroupSlowDown(PlayPort &port);
TAVRO_BOOL GroupSetSpeed(PlayPort &port, int32_t level);
// The clock to the next (previous) picture of this port after (before) the
// picture it shows, the group paused there.
TAVRO_BOOL GroupStep(PlayPort &port);
TAVRO_BOOL GroupStepBack(PlayPort &port);
TAVRO_BOOL GroupSetDirection(PlayPort &port, int32_t direction);

// PlaySoundShare: in a group only one member plays sound, so the other
// members' sound stops (ports outside the group keep theirs).
TAVRO_BOOL GroupPlaySoundShare(PlayPort &port);

// The seeks: the clock goes to the time stamp of the picture the seek names
// on this port, every member to its latest picture at or before it.
TAVRO_BOOL GroupSetPlayPosition(PlayPort &port, float position);
TAVRO_BOOL GroupSetPlayedTime(PlayPort &port, uint32_t ms);
TAVRO_BOOL GroupSetCurrentFrame(PlayPort &port, uint32_t frame_index);
TAVRO_BOOL GroupSetPlayedClock(PlayPort &port, uint32_t second, uint32_t microsecond);

}  // namespace tavro

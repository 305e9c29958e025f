// Playing forward as a member of a group played in step (engine/sync_group.h).
//
// The member keeps one frame read ahead of the group's clock and decodes
// and shows it when the clock reaches its time stamp, so at every moment it
// shows its latest picture at or before the clock. It waits for that moment on the
// monotonic clock, woken early by any change of the group (pause, speed,
// direction, a seek), a request or Stop. A member that finds its picture
// already well past due reads on and decodes, showing only the last picture
// at or before the clock: a member that cannot keep up drops pictures and
// never holds the others back. At the end of its recording it stays on its
// last picture; once every member has ended, each posts its end message.
// The member that plays sound keeps the clock on it, by the band and step
// of the normal loop's synchronisation.
#pragma once

#include <cstdint>

namespace tavro {

struct PlayPort;
struct PlayBuffers;
class SyncGroup;

// One pass: shows the frame read ahead when due, or waits for it.
void GroupLoop(PlayPort &port, PlayBuffers &buffers, SyncGroup &group);

// While the port is paused: shows the frame read ahead if the clock has
// reached it meanwhile, and what is due after it, so that a paused group
// stands with every member on its latest picture at or before the clock.
// False when nothing was due.
bool GroupCatchUp(PlayPort &port, PlayBuffers &buffers, SyncGroup &group);

// A port out of its group (or in decode-callback mode) plays on alone: the
// frame it read ahead is decoded (and shown) first, as the next frame read
// follows it.
void ShowLeftAhead(PlayPort &port, PlayBuffers &buffers);

// Waits until the monotonic moment `deadline_ns` (at most kGroupWaitMs),
// ending early when the group changes, a request is posted, the port is
// paused, turned or taken out of the group, or stopped. Backward play in
// a group waits with it too.
void WaitForGroup(PlayPort &port, SyncGroup &group, uint64_t deadline_ns);

inline constexpr int64_t kGroupWaitMs = 500;

}  // namespace tavro

// Sleeping on the play thread without keeping Stop waiting: the sleep ends
// as soon as Stop sets bStop (see StopSignal).
#pragma once

#include <cstdint>

namespace tavro {

struct PlayPort;

// False when bStop was set before the time was up.
bool SleepUnlessStopped(PlayPort &port, int64_t ms);
// The same up to a moment of the monotonic clock in ns.
bool SleepUntilUnlessStopped(PlayPort &port, uint64_t deadline_ns);

}  // namespace tavro

// Sleeping on the play thread without keeping Stop waiting: the sleep is
// cut into slices of at most 4 ms and ends as soon as bStop is set.
#pragma once

#include <cstdint>

namespace tavro {

struct PlayPort;

// False when bStop was set before the time was up.
bool SleepUnlessStopped(PlayPort &port, int64_t ms);

}  // namespace tavro

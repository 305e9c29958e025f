/*
 * Sleeps on the port's stop signal, with bStop ending the wait early.
 */
#include "engine/port_sleep.h"

#include "engine/play_port.h"

namespace tavro {

bool SleepUnlessStopped(PlayPort &port, int64_t ms) {
  // With no time to wait, bStop alone decides.
  if (ms <= 0) return port.bStop.load() == 0;
  return port.stopSignal.SleepFor(port.bStop, ms);
}

bool SleepUntilUnlessStopped(PlayPort &port, uint64_t deadline_ns) {
  return port.stopSignal.SleepUntil(port.bStop, deadline_ns);
}

}  // namespace tavro

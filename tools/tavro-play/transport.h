// The player's commands on one port, in the library's terms: pause, speed,
// steps, fast backward and jumps. Each keeps the view's mode in step with
// what it asked the port to do.
#pragma once

#include <cstdint>

#include "port_view.h"
#include "tavro_mp4play.h"

namespace tavro::play {

// How far the arrow keys jump.
inline constexpr uint32_t kSeekStepMs = 10000;

void TogglePause(PortView &view);
void Faster(PortView &view);
void Slower(PortView &view);
// One step; false when the port is still busy with the request before
// (ask again), true once it took the step or there is none to take.
bool StepForward(PortView &view);
bool StepBack(PortView &view);
// Fast backward, or back to playing forward when it is on.
void ToggleFastBackward(PortView &view);
// Plays forward again from where fast backward stands (it reached the start).
void ResumeForward(PortView &view);
// Jumps by delta_ms from the played time, kept within the recording.
void SeekBy(PortView &view, int64_t delta_ms);
void SeekToStart(PortView &view);
// Jumps to a played time (the seek bar), kept within the recording.
void SeekTo(PortView &view, uint32_t ms);
void SeekToEnd(PortView &view);
// Turns the play direction: backward at full rate (each picture once, the
// speed levels as forward), or forward again from the picture shown.
void ToggleDirection(PortView &view);
// Goes to --start's played time or --at's clock time.
void GoToStart(PortView &view, const StartAt &start);
// Plays the recording again from its start (--loop).
void Restart(PortView &view);

}  // namespace tavro::play

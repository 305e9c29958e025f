/*
 * Turns key presses, seek bar moves and start options into library calls on one port, and records
 * the result in its PortView, which the window player's loop reads. Jumps and turns of direction
 * first leave fast backward through ResumeForward, so the request reaches a port that plays
 * normally. The end of fast backward arrives on the play thread as a flag only, and the player's
 * Tick acts on it from the main thread.
 */
#include "transport.h"

#include <algorithm>


namespace tavro::play {

namespace {

// Fast backward reached the first frame; called by the play thread every
// step until the port plays again, which the main thread does.
void TAVRO_CALL ReachedStart(int32_t port) {
  if (PortView *view = ViewOf(static_cast<uint32_t>(port))) view->reached_start = true;
}

// Jumps serve recordings; a live stream has no times to go to.
bool Seekable(const PortView &view) { return !view.stream; }

}  // namespace

void TogglePause(PortView &view) {
  view.standing_at_start = false;
  switch (view.mode.load()) {
    case Mode::FastBackward:
      ResumeForward(view);
      break;
    // Stepping leaves the port standing on a picture, so it resumes just as a pause does.
    case Mode::Paused:
    case Mode::Stepping:
      TAVRO_MP4Play_Pause(view.port, 0);
      view.mode = Mode::Playing;
      break;
    case Mode::Playing:
      TAVRO_MP4Play_Pause(view.port, 1);
      view.mode = Mode::Paused;
      break;
    case Mode::Ended:
      break;
  }
}

void Faster(PortView &view) { TAVRO_MP4Play_Fast(view.port); }
void Slower(PortView &view) { TAVRO_MP4Play_Slow(view.port); }

bool StepForward(PortView &view) {
  // True makes RunSteps drop the step from its queue; false would have it asked again until the
  // timeout.
  if (view.mode.load() == Mode::Ended) return true;
  if (!TAVRO_MP4Play_OneByOne(view.port)) return false;
  view.mode = Mode::Stepping;
  return true;
}

bool StepBack(PortView &view) {
  if (view.stream) return true;
  if (!TAVRO_MP4Play_OneByOneBack(view.port)) return false;
  view.mode = Mode::Stepping;
  return true;
}

void ToggleFastBackward(PortView &view) {
  if (view.stream) return;
  if (view.mode.load() == Mode::FastBackward) {
    ResumeForward(view);
    return;
  }
  // Tick sets this after fast backward ran into the first frame and the port was paused there.
  if (view.standing_at_start) {
    // Fast backward has nowhere left to go: b plays forward from the start.
    view.standing_at_start = false;
    TAVRO_MP4Play_Pause(view.port, 0);
    view.mode = Mode::Playing;
    return;
  }
  // Cleared before the call, since a flag left from an earlier run would make Tick pause the new
  // one at once.
  view.reached_start = false;
  if (TAVRO_MP4Play_FastBack(view.port, view.window, 0, ReachedStart))
    view.mode = Mode::FastBackward;
}

void ResumeForward(PortView &view) {
  view.reached_start = false;
  TAVRO_MP4Play_Play(view.port, view.window);
  view.mode = Mode::Playing;
}

void SeekBy(PortView &view, int64_t delta_ms) {
  if (!Seekable(view)) return;
  const int64_t total = int64_t{TAVRO_MP4Play_GetFileTime(view.port)} * 1000;
  // Worked out in signed 64 bits, so a jump back past the start stays negative until clamped: 4000
  // ms played with -10000 gives -6000, then 0. It is read before fast backward ends, so the jump
  // counts from where that stood.
  const int64_t target =
      std::clamp<int64_t>(int64_t{TAVRO_MP4Play_GetPlayedTimeEx(view.port)} + delta_ms, 0, total);
  if (view.mode.load() == Mode::FastBackward) ResumeForward(view);
  TAVRO_MP4Play_SetPlayedTimeEx(view.port, static_cast<uint32_t>(target));
  // The player quits once all views are Ended, so a view that jumped back into its recording must
  // not stay counted as one.
  if (view.mode.load() == Mode::Ended) view.mode = Mode::Playing;
}

void SeekToStart(PortView &view) {
  if (!Seekable(view)) return;
  if (view.mode.load() == Mode::FastBackward) ResumeForward(view);
  TAVRO_MP4Play_SetPlayedTimeEx(view.port, 0);
  if (view.mode.load() == Mode::Ended) view.mode = Mode::Playing;
}

void SeekTo(PortView &view, uint32_t ms) {
  if (!Seekable(view)) return;
  view.standing_at_start = false;
  if (view.mode.load() == Mode::FastBackward) ResumeForward(view);
  TAVRO_MP4Play_SetPlayedTimeEx(view.port, std::min(ms, view.total_ms));
  if (view.mode.load() == Mode::Ended) view.mode = Mode::Playing;
}

void SeekToEnd(PortView &view) {
  if (view.stream) return;
  // The last key frame: a jump lands on key frames, and from there the
  // recording plays its last pictures.
  TavroKeyFramePos last{};
  // Without a key frame position nothing has been touched yet, and the port carries on as it was.
  if (!TAVRO_MP4Play_GetKeyFramePos(view.port, TAVRO_MP4Play_GetFileTotalFrames(view.port),
                                    TAVRO_BY_FRAMENUM, &last))
    return;
  if (view.mode.load() == Mode::FastBackward) ResumeForward(view);
  TAVRO_MP4Play_SetCurrentFrameNum(view.port, last.nFrameIndex);
}

void ToggleDirection(PortView &view) {
  if (!Seekable(view)) return;
  if (view.mode.load() == Mode::FastBackward) ResumeForward(view);
  // Preset to forward, the value used if the query leaves it unwritten.
  int32_t direction = 1;
  TAVRO_MP4Play_GetPlayDirection(view.port, &direction);
  if (!TAVRO_MP4Play_SetPlayDirection(view.port, direction < 0 ? 1 : -1)) return;
  view.backward = direction > 0;
  view.standing_at_start = false;
  // Backward play that reached the first picture leaves the view Paused, so turning round must
  // also start the port again.
  if (view.mode.load() == Mode::Ended || view.mode.load() == Mode::Paused) {
    TAVRO_MP4Play_Pause(view.port, 0);
    view.mode = Mode::Playing;
  }
}

void GoToStart(PortView &view, const StartAt &start) {
  if (!Seekable(view)) return;
  // StartPorts holds the port paused around this call. A played time too large for 32 bits is
  // capped, not wrapped: 5000000000 ms becomes 4294967295 instead of 705032704.
  if (start.kind == StartAt::Played)
    TAVRO_MP4Play_SetPlayedTimeEx(view.port,
                                  static_cast<uint32_t>(std::min<uint64_t>(start.played_ms, UINT32_MAX)));
  else if (start.kind == StartAt::Clock)
    TAVRO_MP4Play_SetPlayedClock(view.port, start.clock_seconds, start.clock_microseconds);
}

void Restart(PortView &view) {
  TAVRO_MP4Play_Stop(view.port);  // rewinds, plays forward, arms the end-of-file message again
  TAVRO_MP4Play_Play(view.port, view.window);
  view.backward = false;
  view.mode = Mode::Playing;
}

}  // namespace tavro::play

#include "engine/sync_group_control.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "engine/clock_control.h"
#include "engine/direction_control.h"
#include "engine/open_mode.h"
#include "engine/play_port.h"
#include "engine/play_requests.h"
#include "engine/playback_control.h"
#include "engine/position_control.h"
#include "engine/sound_control.h"
#include "engine/sync_group.h"
#include "platform/kernel.h"

namespace tavro {

namespace {

using Guard = std::lock_guard<std::mutex>;

// How many times a go-to export's wait a member busy with a request is
// given: about 2 s.
constexpr int kBusyMemberTries = 50;

uint64_t Now() { return platform::Clock::now_ns(); }

// A member the group's controls act on: a recording open and indexed.
bool PlaysRecording(PlayPort &port) {
  return port.bOpened.load() == 1 && port.nOpenMode.load() == kOpenModeFile &&
         port.mp4File.IsIndexed();
}

bool IsPlaying(const PlayPort &port) {
  return port.hPlayThread.running() && port.bStop.load() == 0;
}

// The members playing a recording: the ones the group's controls act on.
template <typename Fn>
void ForEachMember(const SyncGroup &g, Fn fn) {
  ForEachPortIn(g.Members(), [&](PlayPort &m) {
    if (PlaysRecording(m)) fn(m);
  });
}

bool OtherMemberPlays(const SyncGroup &g, const PlayPort &port) {
  bool plays = false;
  ForEachMember(g, [&](PlayPort &m) { plays = plays || (&m != &port && IsPlaying(m)); });
  return plays;
}

// The group to act on for a control called on this port: its group once
// the group's clock runs, else none (the port acts alone).
SyncGroup *RunningGroup(PlayPort &port) {
  SyncGroup *g = GroupOf(port);
  if (!g || !PlaysRecording(port) || !g->state().started) return nullptr;
  return g;
}

bool FirstStamp(PlayPort &port, uint64_t *stamp) {
  const FrameHead first = port.mp4File.FirstHead();
  if (first.nStartCode != kFrameHeadStartCode) return false;
  *stamp = FrameStampUs(first);
  return true;
}

bool LastStamp(PlayPort &port, uint64_t *stamp) {
  FrameHead last;
  if (!port.mp4File.ClockOfFrame(UINT32_MAX, &last)) return false;
  *stamp = FrameStampUs(last);
  return true;
}

// The frame index of the port's latest picture at or before the clock.
bool FrameAt(PlayPort &port, uint64_t clock, uint32_t *index) {
  return port.mp4File.FrameAtClock(static_cast<uint32_t>(clock / 1000000),
                                   static_cast<uint32_t>(clock % 1000000), index);
}

// The group's state taken from a port that starts it.
SyncGroup::State StateOf(const PlayPort &port) {
  SyncGroup::State st;
  st.paused = port.bPause.load() == 1;
  st.level = port.nSpeed.load();
  st.direction = port.nDirection.load() < 0 ? -1 : 1;
  return st;
}

// Goes to the member's latest picture at or before the clock (its first for
// a clock before it). The result of the go-to. A member still serving an
// earlier request (a picture just started, a long group of pictures to
// decode) is waited for longer than a caller of the go-to export would
// wait: a member left behind would be out of step until the next seek.
TAVRO_BOOL GoToClock(PlayPort &m, uint64_t clock) {
  uint32_t index = 0;
  if (!FrameAt(m, clock, &index)) return 0;
  for (int tries = 0;; ++tries) {
    if (SetCurrentFrame(m, index)) return 1;
    if (tries >= kBusyMemberTries || !m.hPlayThread.running() || !RequestPending(m)) return 0;
  }
}

// The group's state on one member. Paused by itself at the first picture
// of backward play, a member plays on with the group.
void TakeState(PlayPort &m, const SyncGroup::State &st) {
  if (m.nSpeed.load() != st.level) SetSpeedLevel(m, st.level);
  SetPlayDirection(m, st.direction);
  SetPause(m, st.paused ? 1 : 0);
}

// A member joins a group whose clock runs: it takes the group's state and
// goes to the clock. Before its recording begins (after it ends, backward)
// a member that has shown nothing yet only waits there for the clock.
void JoinRunningGroup(PlayPort &port, SyncGroup &g, bool shown_nothing) {
  TakeState(port, g.state());
  uint64_t clock = 0, first = 0, last = 0;
  if (!g.Now(Now(), &clock)) return;
  const bool before = FirstStamp(port, &first) && clock < first;
  const bool after = LastStamp(port, &last) && clock > last;
  const bool forward = g.state().direction > 0;
  if (shown_nothing && ((forward && before) || (!forward && after))) return;
  GoToClock(port, clock);
  g.MemberResumed(static_cast<uint32_t>(port.nPort.load()));
}

// The first member to play starts the clock: at the earliest first picture
// of the members going forward, at the latest last one going backward, or
// where a seek before any member played put it.
void StartGroup(PlayPort &port, SyncGroup &g) {
  const int32_t direction = port.nDirection.load() < 0 ? -1 : 1;
  uint64_t start = direction > 0 ? UINT64_MAX : 0;
  bool any = false;
  ForEachMember(g, [&](PlayPort &m) {
    uint64_t s = 0;
    if (direction > 0 ? !FirstStamp(m, &s) : !LastStamp(m, &s)) return;
    start = direction > 0 ? std::min(start, s) : std::max(start, s);
    any = true;
  });
  uint64_t planned = 0;
  if (g.TakePlannedStart(&planned)) {
    start = planned;
    any = true;
  }
  if (any) g.Start(start, StateOf(port), Now());
}

// Moves the group's clock to `clock` and every member to its latest picture
// at or before it. The caller holds g.control.
TAVRO_BOOL SeekGroupLocked(SyncGroup &g, PlayPort &port, uint64_t clock) {
  g.Seek(clock, Now());
  const SyncGroup::State st = g.state();
  TAVRO_BOOL result = 0;
  ForEachMember(g, [&](PlayPort &m) {
    const TAVRO_BOOL r = GoToClock(m, clock);
    if (&m == &port) result = r;
    if (m.bPause.load() != (st.paused ? 1 : 0)) SetPause(m, st.paused ? 1 : 0);
  });
  NotifyMembers(g);
  return result;
}

// A seek on a member of a group: through the clock once the group plays;
// before, on every member at once, and the clock starts there.
TAVRO_BOOL SeekGroup(PlayPort &port, uint64_t clock) {
  SyncGroup *g = GroupOf(port);
  Guard lock(g->control);
  if (g->state().started) return SeekGroupLocked(*g, port, clock);
  g->PlanStart(clock);
  TAVRO_BOOL result = 0;
  ForEachMember(*g, [&](PlayPort &m) {
    const TAVRO_BOOL r = GoToClock(m, clock);
    if (&m == &port) result = r;
  });
  return result;
}

// Whether a seek on this port goes through its group.
bool SeeksInGroup(PlayPort &port) { return GroupOf(port) && PlaysRecording(port); }

// The stamp of the picture with this frame index on the port.
bool StampOfFrame(PlayPort &port, uint32_t index, uint64_t *stamp) {
  FrameHead head;
  if (!port.mp4File.ClockOfFrame(index, &head)) return false;
  *stamp = FrameStampUs(head);
  return true;
}

// A change of speed level on a member: the same change on every member,
// then the clock's rate.
template <typename Change>
TAVRO_BOOL ChangeLevel(PlayPort &port, Change change) {
  SyncGroup *g = RunningGroup(port);
  if (!g) return change(port);
  Guard lock(g->control);
  const TAVRO_BOOL result = change(port);
  if (!result) return 0;
  const int32_t level = port.nSpeed.load();
  ForEachMember(*g, [&](PlayPort &m) {
    if (&m != &port) change(m);
  });
  g->SetLevel(level, Now());
  NotifyMembers(*g);
  return result;
}

// A step of the group by one picture of this port, forward (+1) or back
// (-1): the group pauses, and the clock goes to the stamp of the picture
// after (before) the one the port shows at the clock.
TAVRO_BOOL StepGroup(PlayPort &port, SyncGroup &g, int step) {
  Guard lock(g.control);
  const uint64_t now = Now();
  g.SetPaused(true, now);
  ForEachMember(g, [](PlayPort &m) { SetPause(m, 1); });
  uint64_t clock = 0;
  if (!g.Now(now, &clock)) return 0;
  uint32_t index = 0;
  uint64_t at = 0;
  if (!FrameAt(port, clock, &index) || !StampOfFrame(port, index, &at)) return 0;
  uint32_t target = index;
  if (at <= clock) {  // the port shows picture `index`
    if (step > 0 && index + 1 >= port.mp4File.TotalFrames())
      return 1;                            // the last: nothing after it
    if (step < 0 && index == 0) return 1;  // the first
    target = step > 0 ? index + 1 : index - 1;
  } else if (step < 0) {
    return 1;  // the clock is before the port's recording: nothing before it
  }
  uint64_t stamp = 0;
  if (!StampOfFrame(port, target, &stamp)) return 0;
  return SeekGroupLocked(g, port, stamp);
}

}  // namespace

TAVRO_BOOL SetSyncGroup(PlayPort &port, int32_t group) {
  if (group < 0 || group > kSyncGroups) return 0;
  // A stream's open mode may still say file until it is set: the source
  // buffer tells a stream.
  if (port.bOpened.load() == 1 && (port.nOpenMode.load() != kOpenModeFile || port.buffer.IsOpen()))
    return 0;
  const int32_t old = port.nSyncGroup.load();
  if (old == group) return 1;
  const uint32_t number = static_cast<uint32_t>(port.nPort.load());
  if (SyncGroup *g = GroupNumbered(old)) {
    Guard lock(g->control);
    g->Remove(number);
    port.nSyncGroup = 0;
    if (!OtherMemberPlays(*g, port)) g->Reset();
    NotifyMembers(*g);
    port.stopSignal.Notify();
  }
  port.mp4File.HoldEndNotice(group != 0);
  SyncGroup *g = GroupNumbered(group);
  if (!g) return 1;
  Guard lock(g->control);
  g->Add(number);
  port.nSyncGroup = group;
  if (PlaysRecording(port) && IsPlaying(port)) {
    if (g->state().started && OtherMemberPlays(*g, port)) {
      JoinRunningGroup(port, *g, false);
    } else {
      // The group starts where this port stands, in its state.
      const FrameHead shown = port.videoHead.get();
      uint64_t start = 0;
      if (shown.nStartCode == kFrameHeadStartCode)
        start = FrameStampUs(shown);
      else if (!FirstStamp(port, &start))
        return 1;
      g->Start(start, StateOf(port), Now());
    }
  }
  NotifyMembers(*g);
  return 1;
}

TAVRO_BOOL GetSyncGroup(PlayPort &port, int32_t *group) {
  if (!group) return 0;
  *group = port.nSyncGroup.load();
  return 1;
}

TAVRO_BOOL GetSyncClock(PlayPort &port, uint32_t *second, uint32_t *microsecond) {
  SyncGroup *g = GroupOf(port);
  uint64_t clock = 0;
  if (!second || !microsecond || !g || !g->Now(Now(), &clock)) return 0;
  *second = static_cast<uint32_t>(clock / 1000000);
  *microsecond = static_cast<uint32_t>(clock % 1000000);
  return 1;
}

void LeaveSyncGroup(PlayPort &port) {
  if (port.nSyncGroup.load() != 0) SetSyncGroup(port, 0);
}

TAVRO_BOOL GroupPlay(PlayPort &port, TAVRO_HWND window) {
  const bool was_playing = IsPlaying(port);
  if (!StartPlay(port, window)) return 0;
  SyncGroup *g = GroupOf(port);
  if (!g || !PlaysRecording(port)) return 1;
  Guard lock(g->control);
  g->MemberResumed(static_cast<uint32_t>(port.nPort.load()));
  if (g->state().started && OtherMemberPlays(*g, port))
    JoinRunningGroup(port, *g, !was_playing);
  else
    StartGroup(port, *g);
  NotifyMembers(*g);
  return 1;
}

TAVRO_BOOL GroupPause(PlayPort &port, TAVRO_BOOL pause) {
  SyncGroup *g = RunningGroup(port);
  if (!g) return SetPause(port, pause);
  Guard lock(g->control);
  g->SetPaused(pause != 0, Now());
  ForEachMember(*g, [&](PlayPort &m) { SetPause(m, pause); });
  NotifyMembers(*g);
  return 1;
}

TAVRO_BOOL GroupSpeedUp(PlayPort &port) { return ChangeLevel(port, SpeedUp); }
TAVRO_BOOL GroupSlowDown(PlayPort &port) { return ChangeLevel(port, SlowDown); }
TAVRO_BOOL GroupSetSpeed(PlayPort &port, int32_t level) {
  return ChangeLevel(port, [level](PlayPort &m) { return SetSpeedLevel(m, level); });
}

TAVRO_BOOL GroupStep(PlayPort &port) {
  SyncGroup *g = RunningGroup(port);
  if (!g || port.bSpeedCtrl.load() == 0) return RequestStep(port);
  return StepGroup(port, *g, +1);
}

TAVRO_BOOL GroupStepBack(PlayPort &port) {
  SyncGroup *g = RunningGroup(port);
  if (!g) return RequestStepBack(port);
  return StepGroup(port, *g, -1);
}

TAVRO_BOOL GroupSetDirection(PlayPort &port, int32_t direction) {
  SyncGroup *g = RunningGroup(port);
  if (!g || (direction != 1 && direction != -1)) return SetPlayDirection(port, direction);
  Guard lock(g->control);
  const TAVRO_BOOL result = SetPlayDirection(port, direction);
  if (!result) return 0;
  g->SetDirection(direction, Now());
  const SyncGroup::State st = g->state();
  ForEachMember(*g, [&](PlayPort &m) {
    TakeState(m, st);
    g->MemberResumed(static_cast<uint32_t>(m.nPort.load()));
  });
  NotifyMembers(*g);
  return result;
}

TAVRO_BOOL GroupPlaySoundShare(PlayPort &port) {
  bool stopped = true;
  if (SyncGroup *g = GroupOf(port))
    ForEachPortIn(g->Members(), [&](PlayPort &m) {
      if (&m != &port && stopped) stopped = StopPortSound(m) != 0;
    });
  return stopped ? PlayPortSoundShare(port) : 0;
}

TAVRO_BOOL GroupSetPlayPosition(PlayPort &port, float position) {
  if (!SeeksInGroup(port)) return SetPlayPosition(port, position);
  if (std::isnan(position)) return 0;
  uint64_t stamp = 0;
  if (!StampOfFrame(port, PositionToFrame(port.mp4File.TotalFrames(), position), &stamp)) return 0;
  return SeekGroup(port, stamp);
}

TAVRO_BOOL GroupSetPlayedTime(PlayPort &port, uint32_t ms) {
  if (!SeeksInGroup(port)) return SetPlayedTimeMs(port, ms);
  if (ms > port.mp4File.TotalTime()) return 0;
  uint64_t first = 0;
  if (!FirstStamp(port, &first)) return 0;
  return SeekGroup(port, first + uint64_t{ms} * 1000);
}

TAVRO_BOOL GroupSetCurrentFrame(PlayPort &port, uint32_t frame_index) {
  if (!SeeksInGroup(port)) return SetCurrentFrame(port, frame_index);
  if (frame_index > port.mp4File.TotalFrames()) return 0;
  uint64_t stamp = 0;
  if (!StampOfFrame(port, frame_index, &stamp)) return 0;
  return SeekGroup(port, stamp);
}

TAVRO_BOOL GroupSetPlayedClock(PlayPort &port, uint32_t second, uint32_t microsecond) {
  if (!SeeksInGroup(port) || microsecond >= 1000000)
    return SetPlayedClock(port, second, microsecond);
  return SeekGroup(port, StampUs(second, microsecond));
}

}  // namespace tavro

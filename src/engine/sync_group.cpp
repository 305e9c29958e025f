/*
 * Computes a group's clock on demand: nothing ticks, and a reading is worked out from the anchor
 * stamp, the nanosecond it belongs to and the current state. Pause, level and direction changes
 * move the anchor to the present before they alter the state, so time already run counts under the
 * old settings. Besides a pause, a seek's hold and the end of the recordings stop the clock.
 * Waking the members is a separate step, NotifyMembers, taken once the group's own lock is free.
 */
#include "engine/sync_group.h"

#include <cmath>

#include "engine/frame_interval.h"
#include "engine/open_mode.h"
#include "engine/play_port.h"
#include "engine/play_requests.h"
#include "platform/kernel.h"

namespace tavro {

namespace {

using Guard = std::lock_guard<std::mutex>;

constexpr uint64_t kNsPerMs = 1000000;

SyncGroup g_groups[kSyncGroups];

uint64_t Bit(uint32_t port) { return uint64_t{1} << port; }

}  // namespace

double GroupRate(int32_t level) {
  // The table's factor, read off a long interval so that its truncation
  // to whole ms does not show.
  constexpr int64_t kReference = int64_t{1} << 24;
  // A level that halves the interval gives 8388608, so the rate is 16777216 / 8388608 = 2. The
  // test below keeps a result of 0 from becoming the divisor.
  const int64_t scaled = ScaleInterval(kReference, kOpenModeFile, level, kStreamVideo);
  return scaled > 0 ? double(kReference) / double(scaled) : double(kReference);
}

void SyncGroup::Add(uint32_t port) { members_.fetch_or(Bit(port)); }

void SyncGroup::Remove(uint32_t port) {
  members_.fetch_and(~Bit(port));
  Guard lock(m_);
  ended_ &= ~Bit(port);
}

SyncGroup::State SyncGroup::state() const {
  Guard lock(m_);
  return state_;
}

void SyncGroup::Start(uint64_t stamp, const State &state, uint64_t now_ns) {
  {
    Guard lock(m_);
    state_ = state;
    state_.started = true;
    anchor_stamp_ = stamp;
    anchor_ns_ = now_ns;
    held_ = false;
    ended_ = 0;
    end_told_ = false;
    at_end_ = false;
  }
  Changed();
}

void SyncGroup::Reset() {
  {
    Guard lock(m_);
    state_ = State{};
    planned_ = false;
    held_ = false;
    ended_ = 0;
    end_told_ = false;
    at_end_ = false;
  }
  Changed();
}

void SyncGroup::PlanStart(uint64_t stamp) {
  Guard lock(m_);
  planned_ = true;
  planned_stamp_ = stamp;
}

bool SyncGroup::TakePlannedStart(uint64_t *stamp) {
  Guard lock(m_);
  if (!planned_) return false;
  planned_ = false;
  *stamp = planned_stamp_;
  return true;
}

void SyncGroup::Nudge(int64_t us) {
  Guard lock(m_);
  // A step back beyond stamp 0 is dropped whole, as the unsigned anchor would wrap: at 500, a
  // nudge of -600 changes nothing.
  if (us < 0 && uint64_t(-us) > anchor_stamp_) return;
  anchor_stamp_ = uint64_t(int64_t(anchor_stamp_) + us);
}

uint64_t SyncGroup::NowLocked(uint64_t now_ns) const {
  if (state_.paused || held_ || at_end_ || now_ns <= anchor_ns_) return anchor_stamp_;
  const double moved = double(now_ns - anchor_ns_) / 1000.0 * GroupRate(state_.level);
  if (state_.direction < 0) {
    const double back = std::min(moved, double(anchor_stamp_));
    return anchor_stamp_ - static_cast<uint64_t>(back);
  }
  return anchor_stamp_ + static_cast<uint64_t>(moved);
}

// Has to run before the state changes. While the clock is paused the stamp stays and only the
// nanosecond moves up, so the time spent paused is not counted on resuming.
void SyncGroup::Reanchor(uint64_t now_ns) {
  anchor_stamp_ = NowLocked(now_ns);
  anchor_ns_ = now_ns;
}

// A seek's hold ends once no member has a go-to pending, or after
// kSeekHoldMs; the clock then runs on from the stamp it was held at.
void SyncGroup::ReleaseHoldIfServed(uint64_t now_ns) {
  if (!held_) return;
  bool pending = false;
  ForEachPortIn(members_.load(), [&](PlayPort &m) { pending = pending || RequestPending(m); });
  if (pending && now_ns < hold_end_ns_) return;
  held_ = false;
  anchor_ns_ = now_ns;
  Changed();
}

// More than a reading: this call is what ends a seek's hold. WallAt does not end it and keeps
// answering kNever until the clock has been read here.
bool SyncGroup::Now(uint64_t now_ns, uint64_t *stamp) {
  bool released = false;
  {
    Guard lock(m_);
    if (!state_.started) return false;
    const bool was_held = held_;
    ReleaseHoldIfServed(now_ns);
    released = was_held && !held_;
    *stamp = NowLocked(now_ns);
  }
  if (released) NotifyMembers(*this);
  return true;
}

uint64_t SyncGroup::WallAt(uint64_t stamp, uint64_t now_ns) {
  Guard lock(m_);
  if (!state_.started || state_.paused || held_ || at_end_) return kNever;
  const uint64_t at = NowLocked(now_ns);
  const bool reached = state_.direction < 0 ? stamp >= at : stamp <= at;
  if (reached) return now_ns;
  const uint64_t distance = state_.direction < 0 ? at - stamp : stamp - at;
  // Going forward at rate 2 from 1000000 to 1040000, the distance is 40000 us and the wait
  // 20000000 ns. It is rounded up below so that a sleeper does not wake before the stamp is
  // reached.
  const double ns = double(distance) * 1000.0 / GroupRate(state_.level);
  if (ns > double(kNever - now_ns)) return kNever;
  return now_ns + static_cast<uint64_t>(std::ceil(ns));
}

void SyncGroup::SetPaused(bool paused, uint64_t now_ns) {
  {
    Guard lock(m_);
    Reanchor(now_ns);
    state_.paused = paused;
  }
  Changed();
}

void SyncGroup::SetLevel(int32_t level, uint64_t now_ns) {
  {
    Guard lock(m_);
    Reanchor(now_ns);
    state_.level = level;
  }
  Changed();
}

void SyncGroup::SetDirection(int32_t direction, uint64_t now_ns) {
  {
    Guard lock(m_);
    // Done while at_end_ is still set, so the clock turns where it stood; clearing the flag first
    // would add the time since the end.
    Reanchor(now_ns);
    state_.direction = direction < 0 ? -1 : 1;
    ended_ = 0;
    end_told_ = false;
    at_end_ = false;
  }
  Changed();
}

void SyncGroup::Seek(uint64_t stamp, uint64_t now_ns) {
  {
    Guard lock(m_);
    anchor_stamp_ = stamp;
    anchor_ns_ = now_ns;
    held_ = true;
    hold_end_ns_ = now_ns + kSeekHoldMs * kNsPerMs;
    ended_ = 0;
    end_told_ = false;
    at_end_ = false;
  }
  Changed();
}

bool SyncGroup::MemberEnded(uint32_t port) {
  Guard lock(m_);
  ended_ |= Bit(port);
  if (end_told_) return false;
  bool playing_on = false;  // a member with a play thread that has not ended
  // With members 0, 1 and 2 and bits 0 and 1 set in ended_, only port 2 is asked. If it has no
  // running play thread it does not delay the end.
  ForEachPortIn(members_.load() & ~ended_, [&](PlayPort &m) {
    playing_on = playing_on || (m.hPlayThread.running() && m.bStop.load() == 0);
  });
  if (playing_on) return false;
  end_told_ = true;
  // Every recording has ended: the clock stands where it is until the
  // group moves again, or a turn of direction would first have to wait for
  // it to come back from beyond the end.
  Reanchor(platform::Clock::now_ns());
  // Set after the new anchor: with the flag already on, Reanchor would keep the old anchor stamp
  // and the clock would jump back.
  at_end_ = true;
  return true;
}

void SyncGroup::MemberResumed(uint32_t port) {
  Guard lock(m_);
  if (ended_ & Bit(port)) end_told_ = false;
  ended_ &= ~Bit(port);
  // Only the nanosecond moves, so the clock runs on from its standing stamp without the time it
  // stood still.
  if (at_end_) {
    at_end_ = false;
    anchor_ns_ = platform::Clock::now_ns();
  }
}

SyncGroup *GroupNumbered(int32_t group) {
  if (group < 1 || group > kSyncGroups) return nullptr;
  return &g_groups[group - 1];
}

SyncGroup *GroupOf(const PlayPort &port) { return GroupNumbered(port.nSyncGroup.load()); }

SyncGroup *PacingGroup(const PlayPort &port) {
  SyncGroup *g = GroupOf(port);
  if (!g || port.nOpenMode.load() != kOpenModeFile || port.bDecCallBack.load() == 1) return nullptr;
  // Only started is tested, so a paused or held clock still paces the port, and WallAt answers
  // kNever meanwhile.
  return g->state().started ? g : nullptr;
}

void PostMembersEndMessages(const SyncGroup &group) {
  ForEachPortIn(group.Members(), [](PlayPort &m) { m.mp4File.PostEndMessage(); });
}

void NotifyMembers(const SyncGroup &group) {
  ForEachPortIn(group.Members(), [](PlayPort &m) { m.stopSignal.Notify(); });
}

}  // namespace tavro

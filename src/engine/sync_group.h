// A group of ports played in step, and its one clock.
//
// The clock runs on the recorders' time stamps, in microseconds
// (nSecond * 1000000 + nMicrosecond): while it runs it is an anchor stamp
// plus the monotonic time since the anchor was set, times the rate of the
// speed level and the sign of the direction. Every change (pause, speed,
// direction, a seek) sets a new anchor where the clock stands, so the clock
// never jumps but where a seek tells it to, and bumps the generation that
// the members' play threads watch while they wait for a picture's moment.
//
// After a seek the clock is held at the new stamp until every member has
// served its go-to (at most kSeekHoldMs): a member that has to decode a
// long group of pictures to get there would otherwise start behind and
// drop pictures to catch up.
//
// The group's state is kept under its own lock, which is never held while
// a port's lock is taken; the generation is a word of its own so a waiting
// member can read it under its sleep's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/play_port.h"

namespace tavro {

inline constexpr int32_t kSyncGroups = 16;
inline constexpr uint64_t kSeekHoldMs = 3000;
// Returned by WallAt for a stamp the clock is not moving toward.
inline constexpr uint64_t kNever = UINT64_MAX;

// How many times faster than real time the clock runs at a speed level:
// the speed table of a recording's pictures, so that a group at level n
// goes as fast as one of its recordings would alone.
double GroupRate(int32_t level);

class SyncGroup {
 public:
  // ---- members (ports 0 .. 63) ----
  void Add(uint32_t port);
  void Remove(uint32_t port);
  uint64_t Members() const { return members_.load(); }

  // ---- the clock ----
  struct State {
    bool started = false;
    bool paused = false;
    int32_t level = 0;
    int32_t direction = 1;
  };
  State state() const;
  // Starts (or starts again) the clock at `stamp`, running or paused.
  void Start(uint64_t stamp, const State &state, uint64_t now_ns);
  // Forgets the clock: the next member to play starts it again.
  void Reset();
  // A seek before any member plays: the clock starts there instead of at
  // the members' first picture. Taken once, by the member that starts it.
  void PlanStart(uint64_t stamp);
  bool TakePlannedStart(uint64_t *stamp);
  // The sound member keeps the clock on the sound it plays: a nudge moves
  // the clock by `us` (toward the sound) without a change of generation.
  void Nudge(int64_t us);
  // Where the clock stands; false before it started.
  bool Now(uint64_t now_ns, uint64_t *stamp);
  // The monotonic ns at which the clock reaches `stamp` (now when it is
  // there or past it in its direction), kNever while it stands still.
  uint64_t WallAt(uint64_t stamp, uint64_t now_ns);

  void SetPaused(bool paused, uint64_t now_ns);
  void SetLevel(int32_t level, uint64_t now_ns);
  void SetDirection(int32_t direction, uint64_t now_ns);
  // Sets the clock to `stamp`, held there until the members served their
  // go-to (see above).
  void Seek(uint64_t stamp, uint64_t now_ns);

  // Changes on every move of the clock other than its running on.
  uint32_t generation() const { return generation_.load(); }

  // ---- the end of the recordings ----
  // Notes that a member has ended. True once, for the call that finds
  // every member with a play thread ended: the caller then posts the
  // members' file-end messages, and the clock stands still from then on
  // until a member resumes (a seek, a turn, a Play).
  bool MemberEnded(uint32_t port);
  // A member plays on (a seek, a turn of direction, a new Play).
  void MemberResumed(uint32_t port);

  // Serialises the exports that act on the whole group, so two callers'
  // fan-outs over the members never interleave.
  std::mutex control;

 private:
  // With the lock held.
  uint64_t NowLocked(uint64_t now_ns) const;
  void Reanchor(uint64_t now_ns);
  void ReleaseHoldIfServed(uint64_t now_ns);
  void Changed() { generation_.fetch_add(1); }

  mutable std::mutex m_;
  std::atomic<uint64_t> members_{0};
  State state_;
  uint64_t anchor_stamp_ = 0;
  uint64_t anchor_ns_ = 0;
  bool held_ = false;  // after a seek, until the members served it
  uint64_t hold_end_ns_ = 0;
  uint64_t ended_ = 0;  // members that have ended, a bit a port
  bool end_told_ = false;
  bool at_end_ = false;  // every member has ended: the clock stands still
  bool planned_ = false;
  uint64_t planned_stamp_ = 0;
  std::atomic<uint32_t> generation_{0};
};

// Calls fn with each port of a set of members (a bit a port, as
// SyncGroup::Members gives them), in port order.
template <typename Fn>
void ForEachPortIn(uint64_t members, Fn fn) {
  for (uint32_t i = 0; i < kMaxPorts; ++i)
    if ((members >> i) & 1) fn(Port(i));
}

// Groups 1 .. 16; null for 0 or a value outside.
SyncGroup *GroupNumbered(int32_t group);
// The group of a port, or null.
SyncGroup *GroupOf(const PlayPort &port);

// The group whose clock paces the port's pictures: its group, when it
// plays a recording, outside decode-callback mode, and the clock runs.
SyncGroup *PacingGroup(const PlayPort &port);

// Posts the file-end message of every member (once all have ended).
void PostMembersEndMessages(const SyncGroup &group);

// Wakes every member's play thread out of its wait.
void NotifyMembers(const SyncGroup &group);

}  // namespace tavro

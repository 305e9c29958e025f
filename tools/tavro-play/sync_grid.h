// A grid's recordings played in step on the recorders' clock. The ones
// whose clock spans overlap share one sync group of the library, whose one
// clock runs on the recorders' time stamps: each member shows its picture
// of the clock's moment, a member recorded later waits on its first picture
// until the clock reaches it. A control that moves the group (pause, speed,
// steps, direction, every seek) is called on one member only and acts on
// all of them; the player keeps every member's view in the state of that
// one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clock_span.h"
#include "port_view.h"

namespace tavro::play {

class SyncGrid {
 public:
  // The library's group the grid plays in.
  static constexpr int32_t kGroup = 1;

  // Chooses the members among the views: the recordings with pictures
  // whose spans overlap, the largest run of them (each overlapping the
  // run's span so far, taken in order of their start). At least two, or
  // none: a recording whose span meets no other's plays on its own.
  void Choose(std::vector<std::unique_ptr<PortView>> &views);

  // Puts every member into the group, before any plays; on a refusal the
  // grid plays as it would without a group (error says which port).
  bool Join(std::string &error);

  bool active() const { return !members_.empty(); }
  size_t size() const { return members_.size(); }
  const std::vector<PortView *> &members() const { return members_; }

  // The union of the members' spans: the time of the group.
  uint64_t first_us() const { return span_.first_us; }
  uint64_t last_us() const { return span_.last_us; }

  // The member a control goes through: the selected view when it is a
  // member (a step is one of its pictures), else the first.
  PortView &Through(PortView &selected) const;

  // The group's clock; before it started, the start of the group's time.
  uint64_t Clock() const;

  // Sends the group to a time on the recorders' clock, kept within the
  // group's time: through the member whose latest picture at or before it
  // is the latest, so the clock lands at or just before that time even
  // where the other recordings have not begun.
  void SeekTo(uint64_t us);

  // Gives every member the state the player keeps of `from` (paused,
  // stepping, backward ...) after a control on it acted on the group.
  void FollowState(const PortView &from);

  // Leaves the group (before the ports close).
  void Leave();

 private:
  std::vector<PortView *> members_;
  ClockSpan span_;
};

}  // namespace tavro::play

// A recording's span on the recorder's clock: the time stamps of its first
// and last pictures. A grid plays in step only recordings that were
// recorded at the same time, and its seek bar covers their spans.
#pragma once

#include <cstdint>
#include <string>

namespace tavro::play {

// Microseconds of the recorder's clock, as a frame header holds it.
inline uint64_t ClockUs(uint32_t second, uint32_t microsecond) {
  return uint64_t{second} * 1000000 + microsecond;
}

struct ClockSpan {
  bool known = false;
  uint64_t first_us = 0, last_us = 0;  // the first and last picture's stamps
};

// Whether two spans share a moment.
inline bool Overlap(const ClockSpan &a, const ClockSpan &b) {
  return a.known && b.known && a.first_us <= b.last_us && b.first_us <= a.last_us;
}

// The span of the recording open on the port (path: its file). The first
// stamp is the first key frame's header, where the key-frame index points;
// the last is the last picture's, from the headers of the last group of
// pictures (a short walk from the last key frame). Not known when the
// headers cannot be read.
ClockSpan ReadClockSpan(uint32_t port, const std::string &path);

// "2023-11-14 22:13:20.040": a stamp of the recorder's clock, shown as it is
// (the clock has no time zone).
std::string ClockUsText(uint64_t us);

}  // namespace tavro::play

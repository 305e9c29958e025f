// The recorder's clock as the export tools take and print it. A recording
// stamps every frame with seconds since 1970 (UTC) and microseconds; here
// that is one count of microseconds, which holds any 32-bit second.
//
// A clock time on the command line is one of
//   2026-12-25T21:30:00Z, 2026-12-25T21:30:00.5, 2026-12-25 21:30:00
//                         ISO 8601, taken as UTC (a Z or +00:00 may follow)
//   1798234200.25         seconds of the recorder's clock
//   +90s, +1.5, +2m, +1h30m, +01:30
//                         an offset from the recording's first picture
#pragma once

#include <cstdint>
#include <string>

#include "file/format.h"

namespace tavro::writer {

inline int64_t FrameClockUs(const FrameHead &h) {
  return static_cast<int64_t>(h.nSecond) * 1000000 + static_cast<int64_t>(h.nMicrosecond % 1000000u);
}

struct ClockPoint {
  bool given = false;
  bool offset = false;  // us counts from the recording's first picture
  int64_t us = 0;
  // The point on the recorder's clock for a recording whose first picture
  // is at start_us.
  int64_t resolve(int64_t start_us) const { return offset ? start_us + us : us; }
};

// False for text that is none of the forms above.
bool ParseClockPoint(const std::string &text, ClockPoint &point);

// 2026-12-25T21:30:00.040Z (milliseconds).
std::string FormatClock(int64_t us);
// 1:02:03.040 / 3.040 s, for durations.
std::string FormatDuration(int64_t us);

}  // namespace tavro::writer

/*
 * Turns two clock points into picture indexes for a clip. Both points are checked against the
 * recording first, and only then are the pictures searched, by bisection, so their clocks must be
 * in ascending order.
 */
#include "writer/clip_range.h"

#include <algorithm>

namespace tavro::writer {

std::string ChooseClip(const RecordingSurvey &survey, const ClockPoint &from, const ClockPoint &to,
                       ClipRange &clip) {
  const auto &pictures = survey.pictures;
  const int64_t start = survey.start_us(), end = survey.end_us();
  const int64_t f = from.given ? from.resolve(start) : start;
  const int64_t t = to.given ? to.resolve(start) : end;
  const std::string range = "the recording's clock runs " + ClockRangeText(survey);
  // The start may equal the recording's first clock but not its end; for --to it is the other way
  // round.
  if (from.given && (f < start || f >= end)) return "--from " + FormatClock(f) + " is outside the recording: " + range;
  if (to.given && (t <= start || t > end)) return "--to " + FormatClock(t) + " is outside the recording: " + range;
  if (t <= f) return "--to " + FormatClock(t) + " is not after --from " + FormatClock(f) + ": " + range;

  // With pictures at 0, 40 and 80 ms and f = 50, the first later one is index 2, so index 1 is
  // shown.
  const auto later = [](int64_t clock, const SurveyedPicture &p) { return clock < p.clock_us; };
  // The latest picture at or before f (f is not before the first one).
  const size_t first = static_cast<size_t>(std::upper_bound(pictures.begin(), pictures.end(), f, later) -
                                           pictures.begin()) - 1;
  size_t key = first;
  while (!pictures[key].key) --key;  // the first picture is a key frame
  // Pictures at or after t are left out.
  const auto past = std::lower_bound(pictures.begin() + static_cast<std::ptrdiff_t>(first), pictures.end(), t,
                                     [](const SurveyedPicture &p, int64_t clock) { return p.clock_us < clock; });
  clip.key = key;
  clip.first = first;
  clip.end = std::max(static_cast<size_t>(past - pictures.begin()), first + 1);
  // The picture's own clock, not f: 40 ms in that case.
  clip.start_us = pictures[first].clock_us;
  clip.end_us = t;
  return {};
}

}  // namespace tavro::writer

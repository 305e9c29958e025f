// Which pictures a clip by clock time takes. A clip without re-encoding
// must begin at a key frame: it starts at the key frame at or before the
// start picture, and the pictures between are there for the decoder only
// (the container hides them). The start picture is the one on screen at
// --from: the latest at or before it. The end is --to: pictures from it on
// are left out, the last one kept lasts until it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "writer/clock_time.h"
#include "writer/recording_survey.h"

namespace tavro::writer {

struct ClipRange {
  size_t key = 0;    // index into the survey's pictures: the first one written
  size_t first = 0;  // the first one shown; its clock is the clip's time 0
  size_t end = 0;    // one past the last one written
  int64_t start_us = 0;  // the first shown picture's clock
  int64_t end_us = 0;    // the clip's end on the clock
};

// Empty when from/to fit the recording, else what is wrong with them,
// naming the recording's clock range. Points not given mean the start and
// the end of the recording.
std::string ChooseClip(const RecordingSurvey &survey, const ClockPoint &from, const ClockPoint &to,
                       ClipRange &clip);

}  // namespace tavro::writer

// The first, header-only pass of an export: every picture a player can
// show (from the first key frame on, not longer than the players take),
// with its place in the file and its clock; whether there is sound to
// export; the picture size and rate; and, when the walk stopped before the
// end of the file, where and why.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file/format.h"
#include "writer/recording_scanner.h"

namespace tavro::writer {

struct SurveyedPicture {
  uint64_t pos = 0;      // of the frame header
  uint64_t end = 0;      // just past the payload
  int64_t clock_us = 0;  // the recorder's clock, made strictly increasing
  bool key = false;
  bool restamped = false;  // its clock went back and was moved on
  uint32_t frame_num = 0;
};

struct RecordingSurvey {
  std::vector<SurveyedPicture> pictures;
  FrameHead first_key{};
  int width = 0, height = 0;
  // The steadiest rate of the pictures (0 when there are too few).
  int frame_rate_num = 0, frame_rate_den = 1;
  int64_t frame_us = 40000;    // the usual time between pictures
  uint64_t sound_frames = 0;   // exportable, after the first key frame
  uint64_t file_size = 0;
  ScanDamage damage;
  // Where the walk stopped before the end, and why (empty when it read to
  // the end or only the last frame was cut short).
  std::string stopped;
  uint64_t stopped_pos = 0;

  // The clock span: the first picture to the end of the last one.
  int64_t start_us() const { return pictures.empty() ? 0 : pictures.front().clock_us; }
  int64_t end_us() const { return pictures.empty() ? 0 : pictures.back().clock_us + frame_us; }
};

// Sound the export can carry: raw PCM, or a coding the voice decoder knows.
bool ExportableSound(const FrameHead &h);

// False with error set when the recording cannot be read, has no key frame
// or no picture size.
bool SurveyRecording(const std::string &path, RecordingSurvey &survey, std::string &error);

// "2026-12-25T21:30:00.000Z .. 2026-12-25T21:40:00.000Z": for messages.
std::string ClockRangeText(const RecordingSurvey &survey);

}  // namespace tavro::writer

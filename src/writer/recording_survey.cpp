#include "writer/recording_survey.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include "codec/audio_decoder.h"
#include "platform/voicedec.h"
#include "writer/clock_time.h"

namespace tavro::writer {

namespace {

// The median of the positive steps between pictures: gaps and clock jumps
// do not move it.
int64_t UsualStep(const std::vector<SurveyedPicture> &pictures) {
  std::vector<int64_t> steps;
  steps.reserve(pictures.size());
  for (size_t i = 1; i < pictures.size(); ++i)
    if (!pictures[i].restamped) steps.push_back(pictures[i].clock_us - pictures[i - 1].clock_us);
  if (steps.empty()) return 0;
  std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2), steps.end());
  return steps[steps.size() / 2];
}

// A whole rate when the step is one within 0.5 %, else in thousandths.
void RateFromStep(int64_t step_us, int &num, int &den) {
  if (step_us <= 0) return;
  const double rate = 1e6 / static_cast<double>(step_us);
  const double whole = std::round(rate);
  if (whole >= 1 && std::fabs(rate - whole) <= rate * 0.005) {
    num = static_cast<int>(whole);
    den = 1;
  } else {
    num = static_cast<int>(std::lround(rate * 1000));
    den = 1000;
  }
}

// Whether any frame header follows pos: the walk stopped at damage with
// frames behind it, not at a recording that was cut off.
bool FramesFollow(const std::string &path, uint64_t pos) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(pos));
  std::vector<uint8_t> block(1 << 16);
  uint32_t carry = 0;
  while (in) {
    in.read(reinterpret_cast<char *>(block.data() + carry), static_cast<std::streamsize>(block.size() - carry));
    const uint32_t got = carry + static_cast<uint32_t>(in.gcount());
    if (got < 5) return false;
    if (FindStartCode(block.data(), got, kFrameHeadStartCode) >= 0) return true;
    // The last four bytes may begin a code the next block completes.
    std::copy(block.begin() + got - 4, block.begin() + got, block.begin());
    carry = 4;
    if (in.gcount() == 0) return false;
  }
  return false;
}

}  // namespace

bool ExportableSound(const FrameHead &h) {
  const int8_t code = AudioCodecCode(h);
  return code == kAudioPcm || CAudioDecoder::LibraryCodec(code) != platform::kVoiceSilence;
}

bool SurveyRecording(const std::string &path, RecordingSurvey &survey, std::string &error) {
  survey = RecordingSurvey{};
  RecordingScanner scan(path);
  ScannedFrame f;
  bool have_key = false;
  int64_t last_clock = INT64_MIN;
  while (scan.next(f, false)) {
    if (IsAudioFrame(f.head)) {
      if (have_key && f.head.nLength <= kMaxAudioPayload && ExportableSound(f.head)) ++survey.sound_frames;
      continue;
    }
    if (f.head.nLength > kMaxVideoPayload) continue;
    if (!have_key) {
      if (!IsKeyFrame(f.head)) continue;
      have_key = true;
      survey.first_key = f.head;
    }
    SurveyedPicture p;
    p.pos = f.pos;
    p.end = f.pos + kFrameHeadSize + f.head.nLength;
    p.key = IsKeyFrame(f.head);
    p.frame_num = f.head.nFrameNum;
    p.clock_us = FrameClockUs(f.head);
    // Every picture after the first key frame is kept, whatever its stamp
    // (the ones after it may refer to it): one whose clock went back is
    // moved to 1 ms after the one before.
    if (p.clock_us <= last_clock) {
      p.clock_us = last_clock + 1000;
      p.restamped = true;
    }
    last_clock = p.clock_us;
    survey.pictures.push_back(p);
  }
  survey.file_size = scan.file_size();
  survey.damage = scan.damage();
  if (!scan.ok()) {
    error = scan.error();
    return false;
  }
  if (!have_key) {
    error = path + " holds no key frame";
    return false;
  }
  survey.width = survey.first_key.wWidth;
  survey.height = survey.first_key.wHeight;
  if (survey.width == 0 || survey.height == 0) {
    error = "the first key frame carries no picture size";
    return false;
  }
  const int64_t step = UsualStep(survey.pictures);
  if (step > 0) survey.frame_us = step;
  RateFromStep(step, survey.frame_rate_num, survey.frame_rate_den);
  const ScanDamage &d = survey.damage;
  if (d.cut_last && FramesFollow(path, d.cut_pos + kFrameHeadSize)) {
    survey.stopped_pos = d.cut_pos;
    survey.stopped = "stopped at byte " + std::to_string(d.cut_pos) + " of " + std::to_string(survey.file_size) +
                     " (clock " + FormatClock(survey.end_us()) + "): the frame there claims " +
                     std::to_string(d.cut_length) + " bytes, more than the file holds after it";
  }
  return true;
}

std::string ClockRangeText(const RecordingSurvey &survey) {
  return FormatClock(survey.start_us()) + " .. " + FormatClock(survey.end_us());
}

}  // namespace tavro::writer

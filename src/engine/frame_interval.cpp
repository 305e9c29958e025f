#include "engine/frame_interval.h"

#include "engine/open_mode.h"

namespace tavro {

namespace {

// I x 2^-S, truncated toward zero.
int64_t PowerOfTwoScale(int64_t interval, int32_t speed) {
  if (speed >= 0) return interval / (int64_t{1} << speed);
  return interval * (int64_t{1} << -speed);
}

// The recorders' factors are single-precision values; the product (and the
// sum) is formed in extended precision and then truncated.
int64_t Fraction(int64_t interval, float factor, long double add = 0) {
  return static_cast<int64_t>(static_cast<long double>(interval) * static_cast<long double>(factor) +
                              add);
}

const float kOneNinth = 1.0f / 9.0f;
const float kOneTwentySeventh = 1.0f / 27.0f;

}  // namespace

Acceptance AcceptFrame(const FrameHead &next, const FrameHead &last) {
  const uint32_t d = next.nFrameNum - last.nFrameNum;
  const uint32_t diff = FrameTimeDiff(next, last);
  const int64_t interval = diff > kMaxFrameIntervalMs ? kDefaultFrameIntervalMs : int64_t{diff};
  if (d == 0 || d == 1) return {true, interval};
  if (IsKeyFrame(next)) return {true, kDefaultFrameIntervalMs};
  // Frames lost before this one (damage in a recording, a stream's lost
  // packets) do not stop the pictures: the decoder conceals what the lost
  // frames held and the interval covers their time. Only a frame from
  // before the last one, or from too far on, or one with nothing decoded
  // before it (the cleared header of a new play), waits for a key frame.
  const bool after_a_frame = last.nStartCode == kFrameHeadStartCode;
  if (after_a_frame && d <= kMaxLostFrames) return {true, interval};
  return {false, 0};
}

int64_t ScaleInterval(int64_t interval, int32_t open_mode, int32_t speed, uint32_t stream_type) {
  if (speed < -4 || speed > 4) speed = speed < 0 ? -4 : 4;  // the level is kept in range
  if (open_mode == kOpenModeStream) return PowerOfTwoScale(interval, speed);
  const bool table =
      (open_mode == kOpenModeFile && speed != 0) || open_mode == kOpenModeStreamQueuePaced;
  if (!table) return interval;
  if (stream_type == kStreamVideoAudio) {
    switch (speed) {
      case 1: return interval / 2;
      case 2: return Fraction(interval, kOneTwentySeventh, 4);
      case 3: return Fraction(interval, kOneTwentySeventh, 1);
      case 4: return interval / 256;
      default: return PowerOfTwoScale(interval, speed);
    }
  }
  if (stream_type == kStreamVideo) {
    switch (speed) {
      case 1: return interval / 2;
      case 2: return Fraction(interval, kOneNinth);
      case 3: return Fraction(2 * interval, kOneTwentySeventh);
      case 4: return interval / 256;
      default: return PowerOfTwoScale(interval, speed);
    }
  }
  return interval;
}

int64_t ApplyQueueRule(int64_t interval, int32_t n) {
  if (n <= 2) return interval + 10;
  if (n == 4) return interval;
  const int64_t cut = n == 3 ? 3 : n;
  return interval > cut ? interval - cut : 0;
}

int64_t HeadDifference(const FrameHead &a, const FrameHead &b) {
  return (int64_t{a.nSecond} - int64_t{b.nSecond}) * 1000 +
         (int64_t{a.nMicrosecond / 1000} - int64_t{b.nMicrosecond / 1000});
}

int64_t Nudge(int64_t interval, int64_t difference) {
  if (difference > kSyncBandMs) return interval + kSyncStepMs;
  if (difference < -kSyncBandMs) return interval - kSyncStepMs;
  return interval;
}

bool SkippedByThrowSetting(int32_t setting, uint32_t frame_num) {
  switch (setting) {
    case 0: return false;
    case 1: return frame_num % 3 == 0;
    case 2: return frame_num % 3 != 0;
    default: return true;
  }
}

}  // namespace tavro

// The arithmetic of the normal loop's frame interval, kept apart from the
// loop so each rule can be checked on its own: the interval from two
// headers, its scaling by the speed level, the queue rule of live streams
// paced by their queue (kOpenModeStreamQueuePaced) and the synchronisation nudge.
#pragma once

#include <cstdint>

#include "file/format.h"

namespace tavro {

// Intervals above this (and time stamps that go backwards, which wrap to
// large values) are taken as one frame at 25 fps.
inline constexpr uint32_t kMaxFrameIntervalMs = 2000;
inline constexpr int64_t kDefaultFrameIntervalMs = 40;

// Audio between the frame the sound thread took last and the loudspeaker:
// a block waits for the next fill of the port's buffer (up to 40 ms), then
// plays one lap of it later (400 ms), through the output's period (32 ms).
// Measured from frame taken to sample heard: 450 ms.
inline constexpr int64_t kSoundLatencyMs = 450;
// Outside +-kSyncBandMs the interval moves by kSyncStepMs a frame; beyond
// +-kResyncMs the audio read position is moved to the video's.
inline constexpr int64_t kSyncBandMs = 200;
inline constexpr int64_t kSyncStepMs = 10;
inline constexpr int64_t kResyncMs = 1000;

// The most frames that may be missing before a frame that is still decoded
// on (a minute at 25 fps); a larger step waits for a key frame.
inline constexpr uint32_t kMaxLostFrames = 1500;

// What the loop does with a newly taken frame, given the last accepted one.
struct Acceptance {
  bool accepted;
  int64_t interval_ms;  // when accepted
};
Acceptance AcceptFrame(const FrameHead &next, const FrameHead &last);

// The interval at speed level `speed` for a port in `open_mode` whose source
// carries `stream_type`.
int64_t ScaleInterval(int64_t interval_ms, int32_t open_mode, int32_t speed, uint32_t stream_type);

// Open mode 2: steers the queue toward four waiting frames.
int64_t ApplyQueueRule(int64_t interval_ms, int32_t queued_frames);

// Signed ms from header b to header a (each microsecond value divided on
// its own).
int64_t HeadDifference(const FrameHead &a, const FrameHead &b);

// +10 ms when the difference is above the band, -10 below it.
int64_t Nudge(int64_t interval_ms, int64_t difference_ms);

// Whether a frame is hidden by the frame-skip setting (it is still decoded).
bool SkippedByThrowSetting(int32_t throw_setting, uint32_t frame_num);

}  // namespace tavro

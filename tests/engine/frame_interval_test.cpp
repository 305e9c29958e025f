// The normal loop's interval arithmetic, rule by rule: acceptance by frame
// number, the speed table, the queue rule of queue-paced streams, the
// synchronisation nudge and the frame-skip setting.
#include <gtest/gtest.h>

#include "engine/frame_interval.h"
#include "writer/recording_writer.h"

namespace tavro {
namespace {

constexpr uint32_t kSecond = 1700000000;

FrameHead At(uint32_t num, int64_t ms, uint32_t type = 0) {
  const int64_t total_us = int64_t{kSecond} * 1000000 + ms * 1000;
  return writer::MakeFrameHead(type, num, static_cast<uint32_t>(total_us / 1000000),
                               static_cast<uint32_t>(total_us % 1000000), 100);
}

TEST(FrameInterval, AcceptanceByFrameNumber) {
  struct Case {
    const char *what;
    FrameHead next, last;
    bool accepted;
    int64_t interval;
  };
  const Case cases[] = {
      {"next frame, 40 ms later", At(6, 1040), At(5, 1000), true, 40},
      {"same number, same stamp", At(5, 1000), At(5, 1000), true, 0},
      {"same number, 13 ms later", At(5, 1013), At(5, 1000), true, 13},
      {"2000 ms is still a frame interval", At(6, 3000), At(5, 1000), true, 2000},
      {"2001 ms counts as one frame", At(6, 3001), At(5, 1000), true, 40},
      {"a 3 s jump counts as one frame", At(6, 4000), At(5, 1000), true, 40},
      {"a stamp going backwards wraps and counts as one frame", At(6, 960), At(5, 1000), true, 40},
      {"a frame lost: decoded on, over the lost frame's time", At(7, 1080), At(5, 1000), true, 80},
      {"a minute lost: still decoded on", At(5 + kMaxLostFrames, 1800), At(5, 1000), true, 800},
      {"more lost: dropped", At(6 + kMaxLostFrames, 1800), At(5, 1000), false, 0},
      {"a long gap in time counts as one frame", At(9, 9000), At(5, 1000), true, 40},
      {"a gap, a key frame: 40", At(7, 1080, kFrameTypeKey), At(5, 1000), true, 40},
      {"a key frame long after: 40", At(70, 9000, kFrameTypeKey), At(5, 1000), true, 40},
      {"a number going backwards: dropped", At(4, 1040), At(5, 1000), false, 0},
      {"an audio-typed header is no key frame", At(9, 1040, kFrameTypeAudio), FrameHead{}, false, 0},
      // After Play the last header is all zero: the first frame's stamp is
      // decades after it.
      {"first frame 0 after a cleared header", At(0, 0), FrameHead{}, true, 40},
      {"first frame 1 after a cleared header", At(1, 0), FrameHead{}, true, 40},
      {"first frame 2 after a cleared header", At(2, 0), FrameHead{}, false, 0},
      {"first key frame 9 after a cleared header", At(9, 0, kFrameTypeKey), FrameHead{}, true, 40},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Acceptance a = AcceptFrame(c.next, c.last);
    EXPECT_EQ(a.accepted, c.accepted);
    if (c.accepted) {
      EXPECT_EQ(a.interval_ms, c.interval);
    }
  }
  // Numbers that wrap around 2^32 still follow on.
  const Acceptance wrap = AcceptFrame(At(0, 1040), At(0xFFFFFFFFu, 1000));
  EXPECT_TRUE(wrap.accepted);
  EXPECT_EQ(wrap.interval_ms, 40);
}

// Every row of the speed table with a 40 ms interval, and the rows where the
// single-precision factors decide the truncation.
TEST(FrameInterval, SpeedTable) {
  struct Case {
    int32_t open_mode;
    uint32_t stream_type;
    int32_t speed;
    int64_t interval;
    int64_t want;
  };
  const Case cases[] = {
      // Mode 1: a power of two whatever the stream type.
      {1, 3, 1, 40, 20}, {1, 3, 2, 40, 10}, {1, 3, 3, 40, 5}, {1, 3, 4, 40, 2},
      {1, 1, 0, 40, 40}, {1, 2, 1, 40, 20}, {1, 7, 4, 40, 2},
      {1, 3, -1, 40, 80}, {1, 3, -2, 40, 160}, {1, 3, -3, 40, 320}, {1, 3, -4, 40, 640},
      // A recording at level 0 is not scaled at all.
      {0, 3, 0, 40, 40}, {0, 1, 0, 40, 40}, {0, 1, 0, 2000, 2000},
      // File, video and audio: 20, 5, 2, 0.
      {0, 3, 1, 40, 20}, {0, 3, 2, 40, 5}, {0, 3, 3, 40, 2}, {0, 3, 4, 40, 0},
      {0, 3, -1, 40, 80}, {0, 3, -2, 40, 160}, {0, 3, -3, 40, 320}, {0, 3, -4, 40, 640},
      // File, video only: 20, 4, 2, 0.
      {0, 1, 1, 40, 20}, {0, 1, 2, 40, 4}, {0, 1, 3, 40, 2}, {0, 1, 4, 40, 0},
      {0, 1, -1, 40, 80}, {0, 1, -2, 40, 160}, {0, 1, -3, 40, 320}, {0, 1, -4, 40, 640},
      // Mode 2 follows the same rows, and level 0 keeps the interval.
      {2, 3, 0, 40, 40}, {2, 3, 1, 40, 20}, {2, 3, 2, 40, 5}, {2, 3, 3, 40, 2}, {2, 3, 4, 40, 0},
      {2, 3, -2, 40, 160}, {2, 1, 0, 40, 40}, {2, 1, 2, 40, 4}, {2, 1, 3, 40, 2},
      {2, 1, -4, 40, 640},
      // Other stream types are not scaled in these modes.
      {0, 2, 1, 40, 40}, {0, 2, -4, 40, 40}, {0, 0, 3, 40, 40}, {2, 9, 2, 40, 40},
      // Modes other than 0, 1 and 2 are not scaled.
      {-1, 3, 1, 40, 40}, {-1, 1, -4, 40, 40}, {3, 3, 2, 40, 40}, {5, 1, 4, 40, 40},
      // Single-precision 1/27 and 1/9 lie just above the true values, so
      // whole multiples come out whole (a double 1/9 would give 0 here).
      {0, 3, 2, 27, 5}, {0, 3, 3, 27, 2}, {0, 1, 2, 9, 1}, {0, 1, 3, 27, 2},
      {0, 1, 2, 2000, 222}, {0, 3, 2, 2000, 78}, {0, 3, 3, 2000, 75}, {0, 1, 3, 2000, 148},
      {0, 3, 4, 2000, 7}, {0, 1, 1, 41, 20}, {0, 3, 1, 1, 0},
      // Slow levels of the largest interval.
      {0, 3, -4, 2000, 32000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.open_mode << " type " << c.stream_type
                                    << " level " << c.speed << " interval " << c.interval);
    EXPECT_EQ(ScaleInterval(c.interval, c.open_mode, c.speed, c.stream_type), c.want);
  }
}

TEST(FrameInterval, QueueRuleSteersTowardFourFrames) {
  struct Case {
    int64_t interval;
    int32_t queued;
    int64_t want;
  };
  const Case cases[] = {
      {40, 10, 30}, {40, 1, 50}, {40, 0, 50}, {40, 2, 50}, {40, 3, 37}, {40, 4, 40}, {40, 5, 35},
      {0, 0, 10}, {0, 4, 0},
      // A subtraction stops at 0.
      {3, 3, 0}, {2, 3, 0}, {4, 3, 1}, {10, 10, 0}, {9, 10, 0}, {11, 10, 1}, {0, 3, 0},
      {20, 200, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.interval << " ms, " << c.queued << " queued");
    EXPECT_EQ(ApplyQueueRule(c.interval, c.queued), c.want);
  }
}

TEST(FrameInterval, NudgeOutsideTheBandOnly) {
  struct Case {
    int64_t difference, want;
  };
  for (const Case c : {Case{0, 40}, Case{200, 40}, Case{-200, 40}, Case{201, 50}, Case{-201, 30},
                       Case{5000, 50}, Case{-5000, 30}}) {
    SCOPED_TRACE(c.difference);
    EXPECT_EQ(Nudge(40, c.difference), c.want);
  }
  // After a subtraction the interval may go below zero (no wait then).
  EXPECT_EQ(Nudge(4, -250), -6);
}

TEST(FrameInterval, HeadDifferenceIsSignedAndDividesEachStampOnItsOwn) {
  const auto head = [](uint32_t second, uint32_t us) {
    return writer::MakeFrameHead(0, 0, second, us, 0);
  };
  EXPECT_EQ(HeadDifference(head(10, 500000), head(9, 600000)), 900);
  EXPECT_EQ(HeadDifference(head(9, 600000), head(10, 500000)), -900);
  // 999 us and 1000 us: 0 ms and 1 ms apart, though one microsecond apart.
  EXPECT_EQ(HeadDifference(head(10, 999), head(10, 1000)), -1);
  // Seconds are widened before the subtraction: no wrap.
  EXPECT_EQ(HeadDifference(head(0, 0), head(0xFFFFFFFFu, 0)), -int64_t{0xFFFFFFFFu} * 1000);
  // Audio taken 900 ms ahead of the picture, less the sound still on its way
  // to the loudspeaker (450 ms on this output): the picture is 450 ms behind
  // what is heard, outside the band, and is pulled forward.
  const int64_t d = HeadDifference(head(100, 100000), head(101, 0)) + kSoundLatencyMs;
  EXPECT_EQ(d, -450);
  EXPECT_EQ(Nudge(40, d), 30);
}

TEST(FrameInterval, ThrowSettingHidesFramesByTheirNumber) {
  struct Case {
    int32_t setting;
    uint32_t num;
    bool skipped;
  };
  const Case cases[] = {
      {0, 0, false}, {0, 1, false}, {0, 3, false},
      {1, 0, true},  {1, 3, true},  {1, 4, false}, {1, 5, false}, {1, 299, false}, {1, 300, true},
      {2, 0, false}, {2, 3, false}, {2, 1, true},  {2, 2, true},  {2, 301, true},
      {3, 0, true},  {3, 1, true},  {-1, 3, true}, {100, 5, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "setting " << c.setting << " frame " << c.num);
    EXPECT_EQ(SkippedByThrowSetting(c.setting, c.num), c.skipped);
  }
}

}  // namespace
}  // namespace tavro

// Pacing against the test's own clock: the mean interval between pictures
// shown over a second or more, for each path of the speed table, with
// bounds wide enough for a loaded machine and the sanitizers.
#include <gtest/gtest.h>

#include <thread>

#include "playback_fixture.h"

namespace tavro::enginetest {
namespace {

enum class Source { kFile, kStream };
enum class SetLevel { kSetPlaySpeed, kFastOrSlow };

struct PaceCase {
  const char *name;
  Source source;
  uint32_t stream_type;
  int32_t open_mode;  // streams only
  int32_t level;
  SetLevel how;
  double want_ms;  // mean interval
  uint32_t frames = 0;  // 0: enough for a second
};

void PrintTo(const PaceCase &c, std::ostream *os) { *os << c.name; }

// From this picture on the level set after Play is in force.
constexpr size_t kSettled = 2;

class Pacing : public PlaybackTest, public testing::WithParamInterface<PaceCase> {};

TEST_P(Pacing, MeanIntervalFollowsTheSpeedLevel) {
  const PaceCase &c = GetParam();
  const uint32_t frames =
      c.frames ? c.frames : kSettled + 2 + static_cast<uint32_t>(1100 / c.want_ms);
  Recording rec(Small(frames, c.stream_type == kStreamVideo ? kStreamVideo : kStreamVideoAudio));
  rec.sys.nStreamType = c.stream_type;
  test::TempFile file("engine_pace", ".rec");
  if (c.source == Source::kFile)
    ASSERT_TRUE(PlayFile(rec, file));
  else
    ASSERT_TRUE(PlayStream(rec, c.open_mode));
  if (c.how == SetLevel::kSetPlaySpeed) {
    ASSERT_EQ(TAVRO_MP4Play_SetPlaySpeed(port_, c.level), 1);
  } else {
    for (int32_t l = 0; l < c.level; ++l) TAVRO_MP4Play_Fast(port_);
    for (int32_t l = 0; l > c.level; --l) TAVRO_MP4Play_Slow(port_);
  }
  int32_t level = 99;
  ASSERT_EQ(TAVRO_MP4Play_GetPlaySpeed(port_, &level), 1);
  EXPECT_EQ(level, c.level);

  // A stream's last frame may wait for bytes that never come.
  ASSERT_TRUE(WaitShown(frames - 1)) << Log().ShownCount() << " shown";
  std::lock_guard<std::mutex> lock(Log().m);
  const double mean = MeanIntervalMs(Log().shown, kSettled);
  RecordProperty("mean_interval_ms", std::to_string(mean));
  EXPECT_GT(mean, c.want_ms * 0.85);
  EXPECT_LT(mean, c.want_ms * 1.3 + 10);
}

// Streams paced by their queue (mode 2) are pushed whole, 10 frames, before
// Play: from the third picture on, the queue rule (-7 .. +10 ms) adds about
// as much as it takes away.
const PaceCase kCases[] = {
    {"file_level_0", Source::kFile, kStreamVideoAudio, 0, 0, SetLevel::kSetPlaySpeed, 40},
    {"file_video_audio_level_1", Source::kFile, kStreamVideoAudio, 0, 1, SetLevel::kSetPlaySpeed, 20},
    {"file_video_level_minus_2", Source::kFile, kStreamVideo, 0, -2, SetLevel::kSetPlaySpeed, 160},
    {"stream_mode_1_level_1", Source::kStream, kStreamVideoAudio, 1, 1, SetLevel::kSetPlaySpeed, 20},
    {"stream_mode_1_level_minus_2", Source::kStream, kStreamVideo, 1, -2, SetLevel::kSetPlaySpeed, 160},
    {"stream_mode_2_video_audio_level_minus_1", Source::kStream, kStreamVideoAudio, 2, -1,
     SetLevel::kFastOrSlow, 80, 10},
    {"stream_mode_2_video_level_minus_2", Source::kStream, kStreamVideo, 2, -2,
     SetLevel::kFastOrSlow, 160, 10},
    // A stream type other than 1 and 3 is not scaled (a recording of such a
    // type does not open).
    {"stream_mode_2_other_type_level_minus_2_unscaled", Source::kStream, 4, 2, -2,
     SetLevel::kFastOrSlow, 40, 10},
    {"stream_default_mode_level_1_unscaled", Source::kStream, kStreamVideoAudio, -1, 1,
     SetLevel::kSetPlaySpeed, 40},
};

INSTANTIATE_TEST_SUITE_P(SpeedTable, Pacing, testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavro::enginetest

namespace tavro::enginetest {
namespace {

// Milliseconds of the shown log from picture `from` to the last.
double SpanMs(size_t from) {
  std::lock_guard<std::mutex> lock(Log().m);
  return std::chrono::duration<double, std::milli>(Log().shown.back().at - Log().shown[from].at).count();
}

class DeadlinePacing : public PlaybackTest {};

// Each picture is due one interval after the one before it was due: over a
// run the last picture is neither early nor late by more than the bound
// allows a loaded machine (waits measured from their own start lost about
// 1.3 % of the run, which the benchmark shows; this catches pictures shown
// ahead of time and losses that grow with every picture).
TEST_F(DeadlinePacing, LastPictureOfARunIsOnTime) {
  constexpr uint32_t kFrames = 150;
  Recording rec(Small(kFrames, kStreamVideo));
  test::TempFile file("engine_deadline", ".rec");
  ASSERT_TRUE(PlayFile(rec, file));
  ASSERT_TRUE(WaitShown(kFrames)) << Log().ShownCount() << " shown";
  const double due = (kFrames - 1 - kSettled) * 40.0;
  const double span = SpanMs(kSettled);
  RecordProperty("last_picture_late_ms", std::to_string(span - due));
  EXPECT_GT(span, due - 40);
  EXPECT_LT(span, due + 400);
}

// After a pause the port starts again from the present moment: the pictures
// after it come one interval apart, not in a rush for the time paused.
TEST_F(DeadlinePacing, NoRushAfterAPause) {
  Recording rec(Small(100, kStreamVideo));
  test::TempFile file("engine_deadline_pause", ".rec");
  ASSERT_TRUE(PlayFile(rec, file));
  ASSERT_TRUE(WaitShown(5));
  ASSERT_EQ(TAVRO_MP4Play_Pause(port_, 1), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  ASSERT_EQ(TAVRO_MP4Play_Pause(port_, 0), 1);
  const size_t resumed = Log().ShownCount();
  ASSERT_TRUE(WaitShown(resumed + 12));
  std::lock_guard<std::mutex> lock(Log().m);
  const std::vector<CallbackLog::Shown> after(Log().shown.begin() + static_cast<long>(resumed),
                                              Log().shown.end());
  EXPECT_GT(MeanIntervalMs(after, 1), 40 * 0.85);
}

}  // namespace
}  // namespace tavro::enginetest

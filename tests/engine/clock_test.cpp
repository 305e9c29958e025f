// Going to a clock time of the recorder: the port shows the picture with the
// latest time stamp at or before it, as a go-to of that picture's index
// does, and GetPlayedClock gives that picture's stamp. The recording starts
// half-way through a second and has a gap of 3 s; pictures are checked
// against FFmpeg's decode.
#include <gtest/gtest.h>

#include <thread>

#include "playback_fixture.h"

namespace tavro::enginetest {
namespace {

constexpr uint32_t kFrames = 100;
constexpr uint32_t kGapAfter = 59;  // frame 60 comes 3 s after frame 59 was due

uint64_t StampUs(const FrameHead &h) { return uint64_t{h.nSecond} * 1000000 + h.nMicrosecond; }

struct ClockCase {
  const char *name;
  uint32_t frame;     // the clock is this frame's stamp
  int64_t offset_us;  // plus this
  uint32_t want;      // the frame shown
};

void PrintTo(const ClockCase &c, std::ostream *os) { *os << c.name; }

class ClockFixture : public PlaybackTest {
 protected:
  static Recording Make() {
    writer::SynthOptions o = Small(kFrames, kStreamVideo);
    o.start_microsecond = 500000;
    Recording rec(o);
    rec.ShiftFrom(kGapAfter + 1, 3000);
    return rec;
  }
  static uint64_t Stamp(Recording &rec, uint32_t i) { return StampUs(rec.Video().at(i)->head); }

  // Waits until the port has served its go-to and shown a picture since.
  bool Served() {
    const auto end = Clock::now() + std::chrono::milliseconds(kPlayTimeoutMs);
    while (Port(port_).bGotoFrameReq.load() != 0)
      if (Clock::now() > end) return false;
      else std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return WaitShown(Log().ShownCount() + 1);
  }
};

class ClockGoTo : public ClockFixture, public testing::WithParamInterface<ClockCase> {};

TEST_P(ClockGoTo, ShowsTheLatestPictureAtOrBeforeTheClock) {
  const ClockCase &c = GetParam();
  Recording rec = Make();
  const std::vector<Picture> pictures = rec.FfmpegPictures();
  ASSERT_EQ(pictures.size(), kFrames);
  test::TempFile file("engine_clock", ".rec");
  ASSERT_TRUE(PlayFile(rec, file));
  ASSERT_TRUE(WaitShown(2));
  ASSERT_EQ(TAVRO_MP4Play_Pause(port_, 1), 1);

  const int64_t clock = int64_t(Stamp(rec, c.frame)) + c.offset_us;
  ASSERT_EQ(TAVRO_MP4Play_SetPlayedClock(port_, uint32_t(clock / 1000000), uint32_t(clock % 1000000)), 1);
  ASSERT_TRUE(Served());
  EXPECT_EQ(TAVRO_MP4Play_GetCurrentFrameNum(port_), c.want);
  uint32_t second = 0, microsecond = 0;
  ASSERT_EQ(TAVRO_MP4Play_GetPlayedClock(port_, &second, &microsecond), 1);
  EXPECT_EQ(uint64_t{second} * 1000000 + microsecond, Stamp(rec, c.want));
  std::lock_guard<std::mutex> lock(Log().m);
  EXPECT_EQ(FindPicture(pictures, Log().shown.back().picture), int(c.want));
}

const ClockCase kClockCases[] = {
    {"before_the_first", 0, -2500000, 0},
    {"on_the_first", 0, 0, 0},
    {"between_two_pictures", 10, 20000, 10},
    {"on_a_picture", 30, 0, 30},
    {"a_microsecond_before_a_picture", 30, -1, 29},
    {"on_a_key_frame", 50, 0, 50},
    {"just_before_a_key_frame", 50, -1, 49},
    {"in_the_gap", kGapAfter, 1500000, kGapAfter},
    {"first_after_the_gap", kGapAfter + 1, 0, kGapAfter + 1},
    {"on_the_last", kFrames - 1, 0, kFrames - 1},
    {"after_the_last", kFrames - 1, 10000000, kFrames - 1},
};

INSTANTIATE_TEST_SUITE_P(Table, ClockGoTo, testing::ValuesIn(kClockCases),
                         [](const auto &info) { return std::string(info.param.name); });

class ClockExports : public ClockFixture {};

TEST_F(ClockExports, PlayedClockFollowsPlaybackAndFailsWithoutAPicture) {
  Recording rec = Make();
  test::TempFile file("engine_clock_get", ".rec");
  rec.Save(file);
  uint32_t second = 7, microsecond = 7;
  EXPECT_EQ(TAVRO_MP4Play_GetPlayedClock(port_, &second, &microsecond), 0);  // closed
  ASSERT_EQ(TAVRO_MP4Play_OpenFile(port_, file.c_str()), 1);
  EXPECT_EQ(TAVRO_MP4Play_GetPlayedClock(port_, &second, &microsecond), 0);  // not played
  EXPECT_EQ(second, 7u);
  // Without a play thread the go-to seeks at once; microseconds stay below a second.
  EXPECT_EQ(TAVRO_MP4Play_SetPlayedClock(port_, rec.Video()[0]->head.nSecond, 1000000), 0);
  EXPECT_EQ(TAVRO_MP4Play_SetPlayedClock(port_, rec.Video()[0]->head.nSecond, 0), 1);
  ASSERT_TRUE(PlayFile(rec, file));
  ASSERT_TRUE(WaitShown(3));
  EXPECT_EQ(TAVRO_MP4Play_GetPlayedClock(port_, nullptr, &microsecond), 0);
  EXPECT_EQ(TAVRO_MP4Play_GetPlayedClock(port_, &second, nullptr), 0);
  ASSERT_EQ(TAVRO_MP4Play_GetPlayedClock(port_, &second, &microsecond), 1);
  const uint64_t first = uint64_t{second} * 1000000 + microsecond;
  EXPECT_GE(first, Stamp(rec, 0));
  ASSERT_TRUE(WaitShown(10));
  ASSERT_EQ(TAVRO_MP4Play_GetPlayedClock(port_, &second, &microsecond), 1);
  EXPECT_GT(uint64_t{second} * 1000000 + microsecond, first);
  ASSERT_EQ(TAVRO_MP4Play_Stop(port_), 1);
  EXPECT_EQ(TAVRO_MP4Play_GetPlayedClock(port_, &second, &microsecond), 0);
}

TEST_F(ClockExports, AStreamHasNoClockToGoTo) {
  Recording rec(Small(10, kStreamVideo));
  ASSERT_TRUE(PlayStream(rec, 1));
  ASSERT_TRUE(WaitShown(3));
  EXPECT_EQ(TAVRO_MP4Play_SetPlayedClock(port_, rec.Video()[5]->head.nSecond, 0), 0);
  uint32_t second = 0, microsecond = 0;
  ASSERT_EQ(TAVRO_MP4Play_GetPlayedClock(port_, &second, &microsecond), 1);
  EXPECT_GE(second, rec.Video()[0]->head.nSecond);
}

}  // namespace
}  // namespace tavro::enginetest

// Ports played in step on the recorders' clock: four recordings of
// different starts and frame rates, one with a gap of 3 s and one with
// 250-frame groups of pictures, played as one group through the public
// exports. Wherever the group stands (after 20 s of play, after a seek by
// any export on any member, after a step, after a late join), each member
// shows its latest picture at or before the group's clock, checked by its
// time stamp and against FFmpeg's decode of that frame.
#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "playback_fixture.h"

namespace tavro::enginetest {
namespace {

constexpr uint32_t kStart = 1700000000;  // the earliest recording's first second
constexpr int32_t kGroup = 3;

uint64_t StampUs(const FrameHead &h) { return uint64_t{h.nSecond} * 1000000 + h.nMicrosecond; }

struct Camera {
  int fps;
  int gop;
  uint32_t frames;
  uint32_t start_ms;       // after kStart
  int64_t gap_after = -1;  // a gap of 3 s after this frame
};

// Spans on the clock (s after kStart): 0-24, 1.5-21.5, 2.3-25.3 with a gap
// from 10.3 to 13.3, 4-16.
constexpr std::array<Camera, 4> kCameras = {{
    {25, 25, 600, 0},
    {30, 250, 600, 1500},
    {25, 25, 500, 2300, 199},
    {30, 30, 360, 4000},
}};

struct Made {
  std::vector<Recording> recordings;
  std::vector<std::vector<Picture>> pictures;
  std::vector<std::vector<uint64_t>> stamps;
};

// Made once for the program: the encode and FFmpeg's decode take seconds.
Made &Cameras() {
  static Made made = [] {
    Made m;
    for (const Camera &c : kCameras) {
      writer::SynthOptions o = Small(c.frames, kStreamVideo);
      o.fps = c.fps;
      o.gop = c.gop;
      o.start_second = kStart + c.start_ms / 1000;
      o.start_microsecond = (c.start_ms % 1000) * 1000;
      Recording rec(o);
      if (c.gap_after >= 0) rec.ShiftFrom(static_cast<uint32_t>(c.gap_after + 1), 3000);
      std::vector<uint64_t> stamps;
      for (auto *f : rec.Video()) stamps.push_back(StampUs(f->head));
      m.pictures.push_back(rec.FfmpegPictures());
      m.stamps.push_back(std::move(stamps));
      m.recordings.push_back(std::move(rec));
    }
    return m;
  }();
  return made;
}

uint64_t Us(double seconds_after_start) {
  return uint64_t{kStart} * 1000000 + static_cast<uint64_t>(seconds_after_start * 1e6);
}

// The latest picture at or before the clock; -1 before the first.
int LatestAtOrBefore(const std::vector<uint64_t> &stamps, uint64_t clock) {
  int found = -1;
  for (size_t i = 0; i < stamps.size() && stamps[i] <= clock; ++i) found = static_cast<int>(i);
  return found;
}

class SyncGroupTest : public test::XServerTest {
 protected:
  static constexpr std::array<uint32_t, 4> kPorts = {20, 21, 22, 23};
  static constexpr uint32_t kEnd = kEndMsg;

  void SetUp() override {
    XServerTest::SetUp();
    test::UseNoAudioDevice();
    Log().shown.clear();
    Log().hold = false;
    ASSERT_EQ(Cameras().pictures.size(), kCameras.size());
    for (size_t i = 0; i < kCameras.size(); ++i)
      ASSERT_EQ(Cameras().pictures[i].size(), kCameras[i].frames);
  }
  void TearDown() override {
    for (uint32_t p : kPorts) {
      TAVRO_MP4Play_Stop(p);
      TAVRO_MP4Play_CloseFile(p);
      TAVRO_MP4Play_SetSyncGroup(p, 0);
      TAVRO_MP4Play_SetDisplayCallBack(p, nullptr);
      TAVRO_MP4Play_SetFileEndMsg(p, 0, 0);
    }
    XServerTest::TearDown();
  }

  // Opens camera i on its port, in the group when asked, with its window
  // and the display callback.
  void Open(size_t i, bool grouped = true) {
    const Recording &rec = Cameras().recordings[i];
    files_[i] = std::make_unique<test::TempFile>("engine_sync", ".rec");
    rec.Save(*files_[i]);
    if (!windows_[i]) windows_[i] = x().CreateWindow(int(i) * 180, 0, rec.width, rec.height);
    ASSERT_NE(windows_[i], 0u);
    if (grouped) {
      ASSERT_EQ(TAVRO_MP4Play_SetSyncGroup(kPorts[i], kGroup), 1);
    }
    TAVRO_MP4Play_SetFileEndMsg(kPorts[i], windows_[i], kEnd);
    ASSERT_EQ(TAVRO_MP4Play_OpenFile(kPorts[i], files_[i]->c_str()), 1);
    ASSERT_EQ(TAVRO_MP4Play_SetDisplayCallBack(kPorts[i], &OnDisplay), 1);
  }
  void Play(size_t i) { ASSERT_EQ(TAVRO_MP4Play_Play(kPorts[i], windows_[i]), 1); }
  void OpenAndPlayAll() {
    for (size_t i = 0; i < kCameras.size(); ++i) Open(i);
    for (size_t i = 0; i < kCameras.size(); ++i) Play(i);
  }

  // The clock, asked of any member.
  uint64_t GroupClock() {
    uint32_t s = 0, us = 0;
    for (uint32_t p : kPorts)
      if (TAVRO_MP4Play_GetSyncClock(p, &s, &us) == 1) return uint64_t{s} * 1000000 + us;
    ADD_FAILURE() << "no member has a clock";
    return 0;
  }

  // Waits until no member has a request pending, then a little for the
  // pictures to be shown.
  void WaitSettled() {
    const auto end = Clock::now() + std::chrono::milliseconds(kPlayTimeoutMs);
    for (uint32_t p : kPorts)
      while (Port(p).bGotoFrameReq.load() != 0 || Port(p).bStepReq.load() != 0 ||
             Port(p).bStepBackReq.load() != 0) {
        ASSERT_LT(Clock::now(), end) << "port " << p << " never served its request";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  Picture LastShown(uint32_t port) {
    std::lock_guard<std::mutex> lock(Log().m);
    for (auto it = Log().shown.rbegin(); it != Log().shown.rend(); ++it)
      if (it->port == int32_t(port)) return it->picture;
    return {};
  }

  // Whether member i shows its latest picture at or before the clock (before
  // its recording: nothing, or its first picture).
  bool ShowsLatest(size_t i, uint64_t clock) {
    const auto &stamps = Cameras().stamps[i];
    const int want = std::max(LatestAtOrBefore(stamps, clock), 0);
    uint32_t s = 0, us = 0;
    if (TAVRO_MP4Play_GetPlayedClock(kPorts[i], &s, &us) != 1) return clock < stamps[0];
    return uint64_t{s} * 1000000 + us == stamps[size_t(want)] &&
           FindPicture(Cameras().pictures[i], LastShown(kPorts[i])) == want;
  }

  // Every member of the paused group on its latest picture at or before the
  // clock. A loaded machine may take a while to show the pictures: the check
  // waits for them up to a generous bound before it reports.
  void ExpectInStep(const std::string &where) {
    const uint64_t clock = GroupClock();
    const auto end = Clock::now() + std::chrono::seconds(10);
    for (size_t i = 0; i < kCameras.size(); ++i)
      while (!ShowsLatest(i, clock) && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (size_t i = 0; i < kCameras.size(); ++i) {
      SCOPED_TRACE(where + ", camera " + std::to_string(i));
      const auto &stamps = Cameras().stamps[i];
      const int want = std::max(LatestAtOrBefore(stamps, clock), 0);
      uint32_t s = 0, us = 0;
      if (TAVRO_MP4Play_GetPlayedClock(kPorts[i], &s, &us) != 1) {
        EXPECT_LT(clock, stamps[0]) << "nothing shown although the clock passed the first picture";
        continue;
      }
      EXPECT_EQ(uint64_t{s} * 1000000 + us, stamps[size_t(want)]) << "clock " << clock;
      EXPECT_EQ(FindPicture(Cameras().pictures[i], LastShown(kPorts[i])), want);
    }
  }

  std::array<std::unique_ptr<test::TempFile>, 4> files_;
  std::array<uint32_t, 4> windows_{};
};

TEST_F(SyncGroupTest, MembersStayInStepOverTwentySecondsOfPlay) {
  OpenAndPlayAll();
  // The clock starts at the earliest first picture of the members.
  const uint64_t started = GroupClock();
  EXPECT_GE(started, Cameras().stamps[0][0]);
  EXPECT_LT(started, Cameras().stamps[0][0] + 2000000);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(20));
  ASSERT_EQ(TAVRO_MP4Play_Pause(kPorts[2], 1), 1);
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  WaitSettled();
  // The clock kept real time at level 0 (it is the monotonic clock itself).
  const double ran = double(GroupClock() - started) / 1e6;
  EXPECT_NEAR(ran, wall, 0.5);
  ExpectInStep("after 20 s");
}

struct SeekCase {
  const char *name;
  size_t member;  // the member the seek is called on
  enum { kClock, kFrame, kTime, kPosition } by;
  double value;  // s after kStart, a frame index, ms, a position
};

void PrintTo(const SeekCase &c, std::ostream *os) { *os << c.name; }

class SyncGroupSeek : public SyncGroupTest, public testing::WithParamInterface<SeekCase> {};

TEST_P(SyncGroupSeek, EveryMemberGoesToItsLatestPictureAtOrBeforeTheClock) {
  const SeekCase &c = GetParam();
  OpenAndPlayAll();
  ASSERT_EQ(TAVRO_MP4Play_Pause(kPorts[0], 1), 1);
  const uint32_t port = kPorts[c.member];
  const auto &stamps = Cameras().stamps[c.member];
  uint64_t want = 0;
  switch (c.by) {
    case SeekCase::kClock:
      want = Us(c.value);
      ASSERT_EQ(
          TAVRO_MP4Play_SetPlayedClock(port, uint32_t(want / 1000000), uint32_t(want % 1000000)),
          1);
      break;
    case SeekCase::kFrame:
      want = stamps[size_t(c.value)];
      ASSERT_EQ(TAVRO_MP4Play_SetCurrentFrameNum(port, uint32_t(c.value)), 1);
      break;
    case SeekCase::kTime:
      want = stamps[0] + uint64_t(c.value) * 1000;
      ASSERT_EQ(TAVRO_MP4Play_SetPlayedTimeEx(port, uint32_t(c.value)), 1);
      break;
    case SeekCase::kPosition:
      // The position's product with the recording's total frames, truncated.
      want =
          stamps[size_t(double(TAVRO_MP4Play_GetFileTotalFrames(port)) * double(float(c.value)))];
      ASSERT_EQ(TAVRO_MP4Play_SetPlayPos(port, float(c.value)), 1);
      break;
  }
  WaitSettled();
  EXPECT_EQ(GroupClock(), want);
  ExpectInStep(c.name);
}

const SeekCase kSeekCases[] = {
    {"clock_before_three_recordings", 0, SeekCase::kClock, 0.9},
    {"clock_with_every_member_playing", 3, SeekCase::kClock, 5.21},
    {"clock_in_a_members_gap", 1, SeekCase::kClock, 11.5},
    {"clock_after_one_member_ended", 2, SeekCase::kClock, 18.0},
    {"frame_of_a_30_fps_member", 1, SeekCase::kFrame, 277},
    {"frame_of_a_late_starter", 3, SeekCase::kFrame, 100},
    {"time_on_the_member_with_the_gap", 2, SeekCase::kTime, 12345},
    {"position_of_the_first_member", 0, SeekCase::kPosition, 0.3},
};

INSTANTIATE_TEST_SUITE_P(Table, SyncGroupSeek, testing::ValuesIn(kSeekCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SyncGroupTest, PauseSpeedAndStepsOnAnyMemberActOnTheWholeGroup) {
  OpenAndPlayAll();
  ASSERT_EQ(TAVRO_MP4Play_SetPlaySpeed(kPorts[1], 1), 1);
  ASSERT_EQ(TAVRO_MP4Play_Fast(kPorts[0]), 1);
  ASSERT_EQ(TAVRO_MP4Play_Slow(kPorts[3]), 1);
  for (uint32_t p : kPorts) {
    int32_t level = 0;
    ASSERT_EQ(TAVRO_MP4Play_GetPlaySpeed(p, &level), 1);
    EXPECT_EQ(level, 1) << "port " << p;
  }
  // At level 1 the clock runs twice as fast as the monotonic clock.
  const auto w0 = Clock::now();
  const uint64_t c0 = GroupClock();
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  const uint64_t c1 = GroupClock();
  const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
  EXPECT_NEAR(double(c1 - c0) / 1e6 / wall, 2.0, 0.15);
  ASSERT_EQ(TAVRO_MP4Play_SetPlaySpeed(kPorts[2], 0), 1);

  ASSERT_EQ(TAVRO_MP4Play_Pause(kPorts[3], 1), 1);
  for (uint32_t p : kPorts) EXPECT_EQ(Port(p).bPause.load(), 1) << "port " << p;
  const uint64_t paused = GroupClock();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(GroupClock(), paused);
  WaitSettled();
  ExpectInStep("paused");

  // A step moves the clock to the stamp of the stepping member's next (or
  // previous) picture.
  const auto &stamps = Cameras().stamps[1];
  const int shown = LatestAtOrBefore(stamps, GroupClock());
  ASSERT_GE(shown, 1);
  ASSERT_EQ(TAVRO_MP4Play_OneByOne(kPorts[1]), 1);
  WaitSettled();
  EXPECT_EQ(GroupClock(), stamps[size_t(shown) + 1]);
  ExpectInStep("after a step");
  ASSERT_EQ(TAVRO_MP4Play_OneByOneBack(kPorts[1]), 1);
  WaitSettled();
  ASSERT_EQ(TAVRO_MP4Play_OneByOneBack(kPorts[1]), 1);
  WaitSettled();
  EXPECT_EQ(GroupClock(), stamps[size_t(shown) - 1]);
  ExpectInStep("after two steps back");

  ASSERT_EQ(TAVRO_MP4Play_Pause(kPorts[0], 0), 1);
  for (uint32_t p : kPorts) EXPECT_EQ(Port(p).bPause.load(), 0) << "port " << p;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_GT(GroupClock(), stamps[size_t(shown) - 1]);
}

TEST_F(SyncGroupTest, AMemberJoiningLateTakesTheGroupsClockAndState) {
  for (size_t i = 0; i < 3; ++i) Open(i);
  for (size_t i = 0; i < 3; ++i) Play(i);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_EQ(TAVRO_MP4Play_SetPlaySpeed(kPorts[0], -1), 1);
  // Paused first, so that the clock stays where the seek puts it.
  ASSERT_EQ(TAVRO_MP4Play_Pause(kPorts[2], 1), 1);
  ASSERT_EQ(TAVRO_MP4Play_SetPlayedClock(kPorts[1], kStart + 6, 0), 1);

  // Playing on its own first, then put into the group.
  Open(3, false);
  Play(3);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(TAVRO_MP4Play_SetSyncGroup(kPorts[3], kGroup), 1);
  int32_t group = 0, level = 0;
  ASSERT_EQ(TAVRO_MP4Play_GetSyncGroup(kPorts[3], &group), 1);
  EXPECT_EQ(group, kGroup);
  ASSERT_EQ(TAVRO_MP4Play_GetPlaySpeed(kPorts[3], &level), 1);
  EXPECT_EQ(level, -1);
  EXPECT_EQ(Port(kPorts[3]).bPause.load(), 1);
  WaitSettled();
  EXPECT_EQ(GroupClock(), Us(6));
  ExpectInStep("joined while playing");

  // Stopped and started again: Play takes the group's state again.
  ASSERT_EQ(TAVRO_MP4Play_Stop(kPorts[3]), 1);
  ASSERT_EQ(TAVRO_MP4Play_SetPlayedClock(kPorts[0], kStart + 9, 500000), 1);
  Play(3);
  EXPECT_EQ(Port(kPorts[3]).bPause.load(), 1);
  WaitSettled();
  ExpectInStep("played after joining");

  // Out of the group, while it plays, it plays on alone: no picture is
  // lost at the change (the one it had decoded ahead of the clock is shown),
  // and the group's controls leave it.
  ASSERT_EQ(TAVRO_MP4Play_SetPlaySpeed(kPorts[0], 0), 1);
  ASSERT_EQ(TAVRO_MP4Play_Pause(kPorts[0], 0), 1);
  ASSERT_TRUE(Log().WaitFor([](CallbackLog &l) { return l.shown.size() > 40; }, kPlayTimeoutMs));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const size_t left_at = Log().ShownCount();
  ASSERT_EQ(TAVRO_MP4Play_SetSyncGroup(kPorts[3], 0), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  ASSERT_EQ(TAVRO_MP4Play_Pause(kPorts[0], 1), 1);
  EXPECT_EQ(Port(kPorts[3]).bPause.load(), 0);
  uint32_t s = 0, us = 0;
  EXPECT_EQ(TAVRO_MP4Play_GetSyncClock(kPorts[3], &s, &us), 0);
  // Camera 3's pictures from the last one shown in the group on, each once.
  std::vector<int> seen;
  {
    std::lock_guard<std::mutex> lock(Log().m);
    const auto &shown = Log().shown;
    size_t from = left_at;
    while (from > 0 && shown[from - 1].port != int32_t(kPorts[3])) --from;
    for (size_t k = from > 0 ? from - 1 : 0; k < shown.size(); ++k)
      if (shown[k].port == int32_t(kPorts[3])) {
        const int i = FindPicture(Cameras().pictures[3], shown[k].picture);
        if (seen.empty() || seen.back() != i) seen.push_back(i);
      }
  }
  ASSERT_GT(seen.size(), 3u);
  for (size_t k = 1; k < seen.size(); ++k)
    EXPECT_EQ(seen[k], seen[k - 1] + 1) << "picture " << seen[k - 1] + 1 << " was not shown";
}

TEST_F(SyncGroupTest, BackwardTheGroupsClockRunsDownAndMembersFollowIt) {
  OpenAndPlayAll();
  ASSERT_EQ(TAVRO_MP4Play_Pause(kPorts[0], 1), 1);
  ASSERT_EQ(TAVRO_MP4Play_SetPlayedClock(kPorts[0], kStart + 8, 0), 1);
  WaitSettled();
  ASSERT_EQ(TAVRO_MP4Play_SetPlayDirection(kPorts[2], -1), 1);
  for (uint32_t p : kPorts) {
    int32_t d = 0;
    ASSERT_EQ(TAVRO_MP4Play_GetPlayDirection(p, &d), 1);
    EXPECT_EQ(d, -1) << "port " << p;
  }
  ASSERT_EQ(TAVRO_MP4Play_Pause(kPorts[1], 0), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_EQ(TAVRO_MP4Play_Pause(kPorts[1], 1), 1);
  WaitSettled();
  const uint64_t clock = GroupClock();
  EXPECT_LT(clock, Us(7));
  EXPECT_GT(clock, Us(5));
  // Backward, a pause may come between the clock's passing a picture and
  // the showing of the one before it: a member stands on its latest picture
  // at or before the clock, or the one after it.
  for (size_t i = 0; i < kCameras.size(); ++i) {
    SCOPED_TRACE("camera " + std::to_string(i));
    const auto &stamps = Cameras().stamps[i];
    const int want = LatestAtOrBefore(stamps, clock);
    if (want < 0) continue;  // the late starter stays on its first picture
    const int got = FindPicture(Cameras().pictures[i], LastShown(kPorts[i]));
    EXPECT_TRUE(got == want || got == want + 1)
        << "shows " << got << ", latest at or before " << want;
  }
}

TEST_F(SyncGroupTest, EachEndMessageComesOnceEveryMemberHasEnded) {
  // Camera 3 ends first (16 s after the start), camera 2 last (25.3 s):
  // near the end of both, camera 3 ends 1.5 s before camera 2.
  Open(2);
  Open(3);
  ASSERT_EQ(TAVRO_MP4Play_SetPlayedClock(kPorts[2], kStart + 14, 500000), 1);
  Play(2);
  Play(3);
  const uint64_t started = GroupClock();  // where the seek before Play put it, running since
  EXPECT_GE(started, Us(14.5));
  EXPECT_LT(started, Us(17.5));
  ASSERT_EQ(TAVRO_MP4Play_SetPlayedClock(kPorts[3], kStart + 23, 800000), 1);
  // Camera 3 ended at once, camera 2 ends 1.5 s later; no message before.
  EXPECT_TRUE(x().NoClientMessage(windows_[3], 700));
  const uint64_t last = Cameras().stamps[2].back();
  for (size_t i : {size_t(2), size_t(3)}) {
    const auto msg = x().WaitClientMessage(windows_[i], kPlayTimeoutMs);
    ASSERT_TRUE(msg.has_value()) << "camera " << i;
    EXPECT_EQ(msg->data32[0], kEnd);
    EXPECT_EQ(msg->data32[1], kPorts[i]);
    EXPECT_GE(GroupClock(), last);
  }
  EXPECT_TRUE(x().NoClientMessage(windows_[3], 300)) << "a second end message";
  // Once all have ended the clock stands still, so turning back plays back
  // at once from where the recordings ended.
  const uint64_t ended = GroupClock();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(GroupClock(), ended);
  ASSERT_EQ(TAVRO_MP4Play_SetPlayDirection(kPorts[3], -1), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_LT(GroupClock(), last);
  EXPECT_GT(GroupClock(), last - 1000000);
}

TEST_F(SyncGroupTest, OneMemberPlaysSoundEvenWhenShared) {
  Open(0);
  Open(1);
  Open(2, false);
  ASSERT_EQ(TAVRO_MP4Play_PlaySoundShare(kPorts[2]), 1);  // outside the group
  ASSERT_EQ(TAVRO_MP4Play_PlaySoundShare(kPorts[0]), 1);
  ASSERT_EQ(TAVRO_MP4Play_PlaySoundShare(kPorts[1]), 1);
  EXPECT_EQ(Port(kPorts[0]).bSoundStop.load(), 1);
  EXPECT_EQ(Port(kPorts[1]).bSoundStop.load(), 0);
  EXPECT_EQ(Port(kPorts[2]).bSoundStop.load(), 0);
  TAVRO_MP4Play_StopSoundShare(kPorts[1]);
  TAVRO_MP4Play_StopSoundShare(kPorts[2]);
}

TEST_F(SyncGroupTest, GroupNumbersStreamsAndNullPointersAreRefused) {
  const uint32_t p = kPorts[0];
  for (int32_t bad : {-1, 17, 100}) EXPECT_EQ(TAVRO_MP4Play_SetSyncGroup(p, bad), 0) << bad;
  EXPECT_EQ(TAVRO_MP4Play_GetSyncGroup(p, nullptr), 0);
  uint32_t s = 0, us = 0;
  EXPECT_EQ(TAVRO_MP4Play_GetSyncClock(p, &s, &us), 0);  // in no group
  ASSERT_EQ(TAVRO_MP4Play_SetSyncGroup(p, 16), 1);
  EXPECT_EQ(TAVRO_MP4Play_GetSyncClock(p, &s, &us), 0);  // not started
  EXPECT_EQ(TAVRO_MP4Play_GetSyncClock(p, nullptr, &us), 0);
  // A stream has no clock to play in step on: opening one leaves the group,
  // and a port open on a stream cannot join one.
  const Recording &rec = Cameras().recordings[0];
  TAVRO_MP4Play_SetStreamOpenMode(p, 1);
  ASSERT_EQ(TAVRO_MP4Play_OpenStream(p, &rec.sys, sizeof rec.sys, 500000), 1);
  int32_t group = -1;
  ASSERT_EQ(TAVRO_MP4Play_GetSyncGroup(p, &group), 1);
  EXPECT_EQ(group, 0);
  EXPECT_EQ(TAVRO_MP4Play_SetSyncGroup(p, 1), 0);
  TAVRO_MP4Play_CloseStream(p);
  TAVRO_MP4Play_SetStreamOpenMode(p, -1);
  EXPECT_EQ(TAVRO_MP4Play_SetSyncGroup(p, 1), 1);
}

}  // namespace
}  // namespace tavro::enginetest

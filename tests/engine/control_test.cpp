// The control exports on a playing port: Stop in a long wait and on a
// stream, and what they do with input that makes no sense.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/play_port.h"
#include "engine/playback_control.h"
#include "engine/play_requests.h"
#include "playback_fixture.h"

namespace tavro::enginetest {
namespace {

using test::TempFile;

double MsSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Generous for a loaded machine: far below any wait of the cases.
constexpr double kStopBoundMs = 1000;

using Control = PlaybackTest;

TEST_F(Control, StopEndsALongWaitAtOnce) {
  // Frames 2 s apart at level -4: a wait of 32 s after the second.
  writer::SynthOptions o = Small(4, kStreamVideo);
  o.fps = 1;
  Recording rec(o);
  rec.ShiftFrom(1, 1000);
  TempFile file("engine_stop_wait", ".rec");
  ASSERT_TRUE(PlayFile(rec, file));
  ASSERT_EQ(TAVRO_MP4Play_SetPlaySpeed(port_, -4), 1);
  ASSERT_TRUE(WaitShown(2));
  const auto t = Clock::now();
  EXPECT_EQ(TAVRO_MP4Play_Stop(port_), 1);
  EXPECT_LT(MsSince(t), kStopBoundMs);
  EXPECT_FALSE(Port(port_).hPlayThread.running());
  int32_t level = 9;
  TAVRO_MP4Play_GetPlaySpeed(port_, &level);
  EXPECT_EQ(level, 0);
}

TEST_F(Control, StopOnAStreamDiscardsTheQueuedVideo) {
  Recording rec(Small(60, kStreamVideo));
  ASSERT_TRUE(PlayStream(rec, 1));
  ASSERT_TRUE(WaitShown(3));
  EXPECT_GT(Port(port_).buffer.GetVideoCount(), 10);
  ASSERT_EQ(TAVRO_MP4Play_Stop(port_), 1);
  EXPECT_EQ(Port(port_).buffer.GetVideoCount(), 0);
  // Played again, the stream has nothing left to show.
  const size_t shown = Log().ShownCount();
  ASSERT_EQ(TAVRO_MP4Play_Play(port_, window_), 1);
  EXPECT_FALSE(WaitShown(shown + 1, 600));
  // New bytes play as they come (from a key frame: the numbers go on).
  Recording more(Small(5, kStreamVideo));
  for (auto &f : more.frames) f.head.nFrameNum += 1000;
  const std::vector<uint8_t> bytes = more.Bytes(false);
  ASSERT_EQ(TAVRO_MP4Play_InputData(port_, bytes.data(), static_cast<uint32_t>(bytes.size())), 1);
  EXPECT_TRUE(WaitShown(shown + 4));
}

// A stream with nothing queued: the play thread waits for a frame, and
// Stop must not wait out that wait (half a second).
TEST_F(Control, StopOnAnEmptyStreamIsPrompt) {
  Recording rec(Small(1, kStreamVideo));
  rec.frames.clear();
  ASSERT_TRUE(PlayStream(rec, 1));
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));  // inside the wait
    const auto t = Clock::now();
    EXPECT_EQ(TAVRO_MP4Play_Stop(port_), 1);
    EXPECT_LT(MsSince(t), 250);
    ASSERT_EQ(TAVRO_MP4Play_Play(port_, window_), 1);
  }
}

TEST_F(Control, EndOfFileIsPostedOnceAndPlayingOnPollsQuietly) {
  Recording rec(Small(5));
  TempFile file("engine_end", ".rec");
  ASSERT_TRUE(PlayFile(rec, file));
  ASSERT_TRUE(WaitForEnd());
  EXPECT_TRUE(x().NoClientMessage(window_, 500));
  EXPECT_TRUE(Port(port_).hPlayThread.running()) << "the thread polls on at the end";
  EXPECT_TRUE(WindowShows(rec.FfmpegPictures("bgr0").back(), rec.width, rec.height));
  // Stop rewinds and re-arms the message: the next Play posts it again.
  ASSERT_EQ(TAVRO_MP4Play_Stop(port_), 1);
  ASSERT_EQ(TAVRO_MP4Play_Play(port_, window_), 1);
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(Log().ShownCount(), 10u);
}

TEST_F(Control, PlayWithNothingOpenIdlesUntilStopped) {
  MakeWindow(64, 48);
  TAVRO_MP4Play_SetDisplayCallBack(port_, &OnDisplay);
  ASSERT_EQ(TAVRO_MP4Play_Play(port_, window_), 1);
  EXPECT_TRUE(Port(port_).hPlayThread.running());
  EXPECT_FALSE(WaitShown(1, 300));
  const auto t = Clock::now();
  EXPECT_EQ(TAVRO_MP4Play_Stop(port_), 1);
  EXPECT_LT(MsSince(t), kStopBoundMs);
  EXPECT_FALSE(Port(port_).hPlayThread.running());
  EXPECT_EQ(TAVRO_MP4Play_Stop(port_), 1) << "a second Stop";
  EXPECT_EQ(TAVRO_MP4Play_Stop(port_), 1) << "and a third";
}

TEST_F(Control, StepFailsWhileARequestIsPending) {
  Recording rec(Small(30));
  TempFile file("engine_step", ".rec");
  EXPECT_EQ(TAVRO_MP4Play_OneByOne(port_), 0) << "no play thread";
  // The play thread is held in the display callback: requests stay pending.
  Log().hold = true;
  ASSERT_TRUE(PlayFile(rec, file));
  ASSERT_TRUE(WaitShown(1));
  EXPECT_EQ(TAVRO_MP4Play_OneByOne(port_), 1);
  EXPECT_EQ(TAVRO_MP4Play_OneByOne(port_), 0);
  EXPECT_EQ(TAVRO_MP4Play_OneByOneBack(port_), 0);
  Log().Release();
  // Served, the step leaves the port paused.
  for (int i = 0; i < 1000 && Port(port_).bStepReq.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Port(port_).bStepReq.load(), 0);
  EXPECT_EQ(Port(port_).bPause.load(), 1);
}

// A request still pending when Stop ends the play thread goes with the
// thread: a stopped port is not refused positioning for a request nobody
// will serve, and the next Play starts from the first frame and plays on,
// instead of serving the old request first.
TEST_F(Control, StopDropsTheRequestItsPlayThreadLeftUnserved) {
  struct Case {
    const char *name;
    TAVRO_BOOL (*post)(uint32_t port);
  };
  const Case cases[] = {
      {"step", [](uint32_t p) { return TAVRO_MP4Play_OneByOne(p); }},
      {"step back", [](uint32_t p) { return TAVRO_MP4Play_OneByOneBack(p); }},
      {"go to frame 30", [](uint32_t p) { return TAVRO_MP4Play_SetCurrentFrameNum(p, 30); }},
      {"go to 1200 ms", [](uint32_t p) { return TAVRO_MP4Play_SetPlayedTimeEx(p, 1200); }},
  };
  Recording rec(Small(60, kStreamVideo));
  TempFile file("engine_stop_request", ".rec");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The play thread is held in the display callback of its first picture
    // while the request is posted and Stop is called.
    Log().hold = true;
    size_t shown = Log().ShownCount();
    ASSERT_TRUE(PlayFile(rec, file));
    ASSERT_TRUE(WaitShown(shown + 1));
    ASSERT_EQ(c.post(port_), 1);
    std::thread stop([this] { TAVRO_MP4Play_Stop(port_); });
    for (int i = 0; i < 1000 && Port(port_).bStop.load() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Log().Release();
    stop.join();
    EXPECT_FALSE(RequestPending(Port(port_)));
    EXPECT_EQ(TAVRO_MP4Play_SetPlayPos(port_, 0.0f), 1);

    Log().hold = true;
    shown = Log().ShownCount();
    ASSERT_EQ(TAVRO_MP4Play_Play(port_, window_), 1);
    ASSERT_TRUE(WaitShown(shown + 1));
    EXPECT_EQ(TAVRO_MP4Play_GetCurrentFrameNum(port_), 0u) << "the first picture";
    Log().Release();
    EXPECT_TRUE(Log().WaitFor([this](CallbackLog &) { return TAVRO_MP4Play_GetCurrentFrameNum(port_) >= 5; },
                              kPlayTimeoutMs))
        << "stopped at frame " << TAVRO_MP4Play_GetCurrentFrameNum(port_);
    EXPECT_EQ(Port(port_).bPause.load(), 0);
    ASSERT_EQ(TAVRO_MP4Play_Stop(port_), 1);
  }
}

// Requests posted from one thread while another plays and stops the port:
// an export that saw the play thread and then waited for an earlier
// request to be served must not post after Stop has cleared the requests.
// After every Stop no request is pending, positioning works at once, and
// the next Play starts from the first frame.
TEST_F(Control, NoRequestOutlivesAStopThatRacesIt) {
  Recording rec(Small(60, kStreamVideo));
  TempFile file("engine_stop_race", ".rec");
  ASSERT_TRUE(PlayFile(rec, file));
  ASSERT_EQ(TAVRO_MP4Play_Stop(port_), 1);
  std::atomic<bool> done{false};
  std::thread poster([&] {
    for (uint32_t i = 0; !done.load(); ++i) {
      TAVRO_MP4Play_SetCurrentFrameNum(port_, 10 + i % 40);
      TAVRO_MP4Play_OneByOne(port_);
      TAVRO_MP4Play_SetPlayedTimeEx(port_, 400 + i % 1000);
    }
  });
  int left_behind = 0, refused_pos = 0;
  constexpr int kRounds = 100;
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_EQ(TAVRO_MP4Play_Play(port_, window_), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    ASSERT_EQ(TAVRO_MP4Play_Stop(port_), 1);
    // Longer than a go-to export waits for an earlier request: one that
    // saw the thread before Stop has posted or given up by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(kRequestWaitChecks * kRequestWaitMs + 20));
    if (RequestPending(Port(port_))) ++left_behind;
    if (TAVRO_MP4Play_SetPlayPos(port_, 0.0f) != 1) ++refused_pos;
  }
  done = true;
  poster.join();
  EXPECT_EQ(left_behind, 0) << "Stops that left a request pending, of " << kRounds;
  EXPECT_EQ(refused_pos, 0) << "positionings refused on the stopped port";
}

TEST_F(Control, StepWithoutSpeedControlDoesNothing) {
  Recording rec(Small(60, kStreamVideo));
  MakeWindow(rec.width, rec.height);
  ASSERT_EQ(TAVRO_MP4Play_OpenStreamEx(port_, &rec.sys, sizeof rec.sys, 500000, 0), 1);
  const std::vector<uint8_t> bytes = rec.Bytes(false);
  ASSERT_EQ(TAVRO_MP4Play_InputData(port_, bytes.data(), static_cast<uint32_t>(bytes.size())), 1);
  TAVRO_MP4Play_SetDisplayCallBack(port_, &OnDisplay);
  ASSERT_EQ(TAVRO_MP4Play_Play(port_, window_), 1);
  ASSERT_TRUE(WaitShown(2));
  EXPECT_EQ(TAVRO_MP4Play_OneByOne(port_), 1);
  EXPECT_EQ(Port(port_).bStepReq.load(), 0);
  // Nor does a speed level change.
  EXPECT_EQ(TAVRO_MP4Play_SetPlaySpeed(port_, 3), 1);
  int32_t level = 9;
  TAVRO_MP4Play_GetPlaySpeed(port_, &level);
  EXPECT_EQ(level, 0);
  // It plays on, unpaused.
  const size_t shown = Log().ShownCount();
  EXPECT_TRUE(WaitShown(shown + 3));
  EXPECT_EQ(Port(port_).bPause.load(), 0);
}

TEST_F(Control, SpeedLevelsStayInRange) {
  Recording rec(Small(10));
  TempFile file("engine_speed", ".rec");
  rec.Save(file);
  ASSERT_EQ(TAVRO_MP4Play_OpenFile(port_, file.c_str()), 1);
  int32_t level = 9;
  const auto Level = [&] {
    EXPECT_EQ(TAVRO_MP4Play_GetPlaySpeed(port_, &level), 1);
    return level;
  };
  EXPECT_EQ(TAVRO_MP4Play_GetPlaySpeed(port_, nullptr), 0);
  EXPECT_EQ(TAVRO_MP4Play_SetPlaySpeed(port_, 5), 0);
  EXPECT_EQ(TAVRO_MP4Play_SetPlaySpeed(port_, -5), 0);
  EXPECT_EQ(Level(), 0);
  EXPECT_EQ(TAVRO_MP4Play_SetPlaySpeed(port_, -4), 1);
  EXPECT_EQ(Level(), -4);
  EXPECT_EQ(TAVRO_MP4Play_SetPlaySpeed(port_, 0), 1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(TAVRO_MP4Play_Fast(port_), 1);
  EXPECT_EQ(Level(), 4);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(TAVRO_MP4Play_Slow(port_), 1);
  EXPECT_EQ(Level(), -4);
  // Queue-paced streams refuse every level, even a valid one.
  TAVRO_MP4Play_SetStreamOpenMode(port_, 2);
  for (int32_t l : {-4, 0, 2, 4}) EXPECT_EQ(TAVRO_MP4Play_SetPlaySpeed(port_, l), 0) << l;
  EXPECT_EQ(Level(), -4);
  TAVRO_MP4Play_SetStreamOpenMode(port_, 0);
}

TEST_F(Control, CloseFileTwice) {
  Recording rec(Small(50));
  TempFile file("engine_close", ".rec");
  ASSERT_TRUE(PlayFile(rec, file));
  ASSERT_TRUE(WaitShown(2));
  EXPECT_EQ(TAVRO_MP4Play_CloseFile(port_), 1);
  EXPECT_FALSE(Port(port_).hPlayThread.running()) << "CloseFile stops playback first";
  EXPECT_EQ(TAVRO_MP4Play_CloseFile(port_), 0);
}

}  // namespace
}  // namespace tavro::enginetest

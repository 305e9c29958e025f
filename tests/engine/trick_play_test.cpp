// The trick-play and fast-backward loops on a real recording in a window of
// the private X server: every picture they show is checked against
// FFmpeg's decode of the same frame, through the display callback (byte
// for byte) and in the window (read back).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

#include "engine/picture_cache.h"
#include "engine/play_port.h"
#include "engine/trick_play_fixture.h"
#include "support/x_server_test.h"
#include "tavro_mp4play.h"

namespace tavro::trickplaytest {
namespace {

// Every test in this file plays on this one port, so whatever a test leaves set on it would be met
// by the next one; TearDown puts back what the tests share.
constexpr uint32_t kPort = 44;
constexpr uint32_t kFirstNum = 1000;  // frame number of index 0

// The logs and counters are globals because the callbacks are plain functions that get nothing of
// the test but the port number. The play thread writes them and the test thread reads them, hence
// the locked log and the atomics.
CallbackLog g_shown;    // display callback
CallbackLog g_decoded;  // decode callback
std::atomic<int> g_end_calls{0};
std::atomic<int> g_end_port{-1};

// Turns the picture handed out into tight I420, so that it compares byte for byte with the FFmpeg
// decode. The frame number is read from the port's videoHead during the callback, so it belongs to
// the picture just handed out. Other picture types are dropped, and a height of 0 would divide by
// zero below.
void TAVRO_CALL OnDisplay(int32_t port, uint8_t *buf, int32_t size, int32_t width, int32_t height,
                          int32_t, int32_t type, int32_t) {
  if (type != TAVRO_PICTYPE_YV12 || height <= 0) return;
  // A YV12 buffer holds pitch x height x 3/2 bytes, so the pitch follows from the size: for 176 x
  // 144, 38016 x 2 / 3 = 25344, and 25344 / 144 = 176. The product is taken in 64 bits so that
  // doubling a large size cannot overflow.
  const int pitch = int(int64_t{size} * 2 / 3 / height);
  g_shown.Add({Port(uint32_t(port)).videoHead.get().nFrameNum, FromYV12(buf, pitch, width, height), width,
               height, {}});
}

void TAVRO_CALL OnDecode(int32_t port, const uint8_t *buf, int32_t, const TavroDecFrameInfo *info, int32_t, int32_t) {
  // The width is passed as the pitch too: the decode callback's rows are read as lying one right
  // after the other, without padding.
  g_decoded.Add({Port(uint32_t(port)).videoHead.get().nFrameNum, FromYV12(buf, info->nWidth, info->nWidth,
                                                                          info->nHeight),
                 info->nWidth, info->nHeight, {}});
}

void TAVRO_CALL OnFastBackEnd(int32_t port) {
  // The port is stored before the count goes up, so a test that has seen the count rise reads the
  // port of a call that really came.
  g_end_port = port;
  ++g_end_calls;
}

// The base of every suite here. The recording is encoded and decoded once per suite, while each
// test gets a new window, empty logs and the picture cache switched on. A test usually calls
// OpenPaused, posts requests through Served and checks the outcome with Showing and WindowShows.
class TrickPlayTest : public test::XServerTest {
 protected:
  // 200 frames of 176 x 144 with key frames at 0, 50, 100 and 150.
  static void SetUpTestSuite() { rec_ = new Recording({{176, 144, 200, 50}}); }
  static void TearDownTestSuite() {
    delete rec_;
    // Suites derived from this one share the pointer and make their own recording in turn; null
    // between them lets the check in SetUp catch a suite that has none.
    rec_ = nullptr;
  }

  void SetUp() override {
    XServerTest::SetUp();
    // A fatal failure here skips the test body, so the tests may use the recording without
    // checking it again.
    ASSERT_TRUE(rec_ && rec_->ok()) << "no recording or no FFmpeg decode of it";
    g_shown.Clear();
    g_decoded.Clear();
    g_end_calls = 0;
    g_end_port = -1;
    SetPictureCacheEnabled(true);
    window_ = x().CreateWindow(0, 0, 176, 144);
    ASSERT_NE(window_, 0u);
  }
  void TearDown() override {
    // Stop comes first so that the play thread has ended before its file, its callback and its
    // window are taken away. File and stream are both closed because tests open one or the other.
    TAVRO_MP4Play_Stop(kPort);
    TAVRO_MP4Play_CloseFile(kPort);
    TAVRO_MP4Play_CloseStream(kPort);
    TAVRO_MP4Play_SetStreamOpenMode(kPort, -1);
    TAVRO_MP4Play_SetDisplayCallBack(kPort, nullptr);
    // The drawing resources are released while the window they draw to still exists.
    Port(kPort).draw.ReleaseAll();
    SetPictureCacheEnabled(true);
    x().DestroyWindow(window_);
    XServerTest::TearDown();
  }

  PlayPort &port() { return Port(kPort); }
  const Recording &rec() { return *rec_; }

  // Opens the recording and plays it, paused at once.
  void OpenPaused() {
    ASSERT_EQ(TAVRO_MP4Play_OpenFile(kPort, rec().path()), 1);
    ASSERT_EQ(TAVRO_MP4Play_SetDisplayCallBack(kPort, OnDisplay), 1);
    ASSERT_EQ(TAVRO_MP4Play_Play(kPort, window_), 1);
    ASSERT_EQ(TAVRO_MP4Play_Pause(kPort, 1), 1);
    // The port may show some pictures before the pause takes hold, so the current frame is not
    // fixed on return. Tests that need a known position go to a frame first. The wait makes sure
    // the play thread is in its paused loop before a request is posted.
    ASSERT_TRUE(WaitUntil([&] { return port().bTrickMode.load() == 1; }));
  }

  bool Idle() {
    return port().bGotoFrameReq.load() == 0 && port().bGotoTimeReq.load() == 0 &&
           port().bStepBackReq.load() == 0 && port().bStepReq.load() == 0;
  }

  // Serves one request and waits until the play thread has cleared it.
  ::testing::AssertionResult Served(TAVRO_BOOL posted) {
    // The export call is the argument, so it has run before the first poll; a flag still clear
    // from earlier cannot pass for a served request. A refused call is reported at once instead of
    // looking like an idle port.
    if (posted != 1) return ::testing::AssertionFailure() << "the request was refused";
    if (!WaitUntil([&] { return Idle(); })) return ::testing::AssertionFailure() << "never served";
    return ::testing::AssertionSuccess();
  }

  // The last picture the display callback saw is frame `index` as FFmpeg
  // decodes it.
  ::testing::AssertionResult Showing(uint32_t index) {
    // Reading the last entry is steady on a paused port, since its refreshes repeat the same
    // picture.
    const Shown s = g_shown.Last();
    if (s.picture.empty()) return ::testing::AssertionFailure() << "nothing shown";
    // The number is checked before the bytes, so a wrong position is told apart from a wrongly
    // decoded picture. The 64-bit difference lets the message show a negative index, for example
    // -1000 for a frame number of 0.
    if (s.frame_num != kFirstNum + index)
      return ::testing::AssertionFailure() << "current frame " << int64_t{s.frame_num} - kFirstNum << ", want " << index;
    if (s.picture != rec().picture(index)) return ::testing::AssertionFailure() << "picture of frame " << index << " differs";
    return ::testing::AssertionSuccess();
  }

  // The window shows frame `index`: nearer to FFmpeg's picture of it than
  // to either neighbour's, and near in itself.
  ::testing::AssertionResult WindowShows(uint32_t index) {
    // Both values live outside the lambda so that the failure message can give the distances of
    // the last poll. The window is polled because its pixels may change later than the callback is
    // called.
    double own = 0, nearest_other = 0;
    const bool ok = WaitUntil(
        [&] {
          const std::vector<uint32_t> px = x().ReadPixels(window_, 0, 0, 176, 144);
          own = MeanDifference(px, rec().rgb(index));
          nearest_other = 1e9;
          // For index 0, index - 1 wraps to the largest uint32_t and fails the range check, as
          // does 200 after the last frame 199. The ends of the recording are thus compared with
          // one neighbour only.
          for (uint32_t n : {index - 1, index + 1})
            if (n < rec().frames()) nearest_other = std::min(nearest_other, MeanDifference(px, rec().rgb(n)));
          // Colour conversion need not match FFmpeg's to the bit, so a small mean difference is
          // allowed. Being at least twice as near to this frame as to a neighbour rules out a
          // picture that is one frame off.
          return own < 4.0 && own * 2 < nearest_other;
        },
        5000);
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "window differs from frame " << index << " by " << own
                                         << ", from a neighbour by " << nearest_other;
  }

  static Recording *rec_;
  uint32_t window_ = 0;
};
Recording *TrickPlayTest::rec_ = nullptr;

TEST_F(TrickPlayTest, GoToShowsTheTargetPictureAndStaysPaused) {
  OpenPaused();
  // Frame 120 lies between the key frames at 100 and 150.
  ASSERT_TRUE(Served(TAVRO_MP4Play_SetCurrentFrameNum(kPort, 120)));
  EXPECT_TRUE(Showing(120));
  EXPECT_TRUE(WindowShows(120));
  EXPECT_EQ(port().bPause.load(), 1);
  EXPECT_EQ(TAVRO_MP4Play_GetCurrentFrameNum(kPort), 120u);
  // At 25 fps a frame lasts 40 ms, so frame 120 stands at 120 x 40 = 4800 ms, which the call in
  // whole seconds cuts to 4.
  EXPECT_EQ(TAVRO_MP4Play_GetPlayedTimeEx(kPort), 4800u);
  EXPECT_EQ(TAVRO_MP4Play_GetPlayedTime(kPort), 4u);
  EXPECT_EQ(TAVRO_MP4Play_GetCurrentFrameRate(kPort), 30u);  // 120 frames in 4 whole seconds
  EXPECT_EQ(TAVRO_MP4Play_GetPlayedOSDTime(kPort), filetest::kBaseSecond + 4);
  EXPECT_FLOAT_EQ(TAVRO_MP4Play_GetPlayPos(kPort), 120.0f / TAVRO_MP4Play_GetFileTotalFrames(kPort));

  // A time between frames 86 (3440 ms) and 87 (3480 ms): the first frame at
  // or after it.
  ASSERT_TRUE(Served(TAVRO_MP4Play_SetPlayedTimeEx(kPort, 3461)));
  EXPECT_TRUE(Showing(87));
  EXPECT_TRUE(WindowShows(87));

  // A relative position seeks at once: the next frame taken is the key
  // frame at or before it, decoded as FFmpeg decodes it.
  const float pos = 130.0f / TAVRO_MP4Play_GetFileTotalFrames(kPort);
  ASSERT_EQ(TAVRO_MP4Play_SetPlayPos(kPort, pos), 1);
  ASSERT_TRUE(Served(TAVRO_MP4Play_OneByOne(kPort)));
  EXPECT_TRUE(Showing(100));
  EXPECT_TRUE(WindowShows(100));
  // The second step must go on from the key frame just decoded, which shows that the seek left
  // decoder and reading position in agreement.
  ASSERT_TRUE(Served(TAVRO_MP4Play_OneByOne(kPort)));
  EXPECT_TRUE(Showing(101));
}

TEST_F(TrickPlayTest, GoToOnAPlayingPortPlaysOnFromTheTarget) {
  OpenPaused();
  ASSERT_EQ(TAVRO_MP4Play_Pause(kPort, 0), 1);
  ASSERT_TRUE(Served(TAVRO_MP4Play_SetCurrentFrameNum(kPort, 150)));
  ASSERT_TRUE(WaitUntil([&] { return g_shown.Last().frame_num >= kFirstNum + 155; }));
  ASSERT_EQ(TAVRO_MP4Play_Pause(kPort, 1), 1);
  ASSERT_TRUE(WaitUntil([&] { return port().bTrickMode.load() == 1; }));  // paused again
  const std::vector<Shown> all = g_shown.Get();
  // The log still holds pictures shown before the go-to, so the comparison starts at the first
  // showing of frame 150. From there 150 to 155 must come in order, with none skipped or repeated.
  auto at = std::find_if(all.begin(), all.end(), [](const Shown &s) { return s.frame_num == kFirstNum + 150; });
  ASSERT_NE(at, all.end());
  uint32_t want = 150;
  for (; at != all.end() && want <= 155; ++at, ++want) {
    ASSERT_EQ(at->frame_num, kFirstNum + want);
    EXPECT_TRUE(at->picture == rec().picture(want)) << "frame " << want;
  }
}

// The step-back loop with the picture cache and as specified (decoding
// from the key frame at every step): the same pictures either way.
class StepBackTest : public TrickPlayTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    TrickPlayTest::SetUp();
    // The base SetUp switches the cache on, so the parameter has to be applied after it.
    SetPictureCacheEnabled(GetParam());
  }
};

TEST_P(StepBackTest, TenStepsBackEachExactAcrossAKeyFrame) {
  OpenPaused();
  ASSERT_TRUE(Served(TAVRO_MP4Play_SetCurrentFrameNum(kPort, 105)));
  // Ten steps, 104 down to 95. Those down to 100 lie in the group of key frame 100; 99 and below
  // need the group that starts at 50, so the run crosses a key frame in the middle.
  for (uint32_t want = 104; want >= 95; --want) {
    ASSERT_TRUE(Served(TAVRO_MP4Play_OneByOneBack(kPort))) << want;
    EXPECT_TRUE(Showing(want));
    EXPECT_EQ(port().bPause.load(), 1);
    EXPECT_EQ(port().bTrickMode.load(), 1);
  }
  EXPECT_TRUE(WindowShows(95));
}

TEST_P(StepBackTest, LongRunBackThroughSeveralGroupsAndForwardAgain) {
  OpenPaused();
  ASSERT_TRUE(Served(TAVRO_MP4Play_SetCurrentFrameNum(kPort, 160)));
  // The 115 steps from 159 to 45 pass the key frames at 150, 100 and 50 and end inside the first
  // group. The checks are fatal, so the run ends at the first wrong picture.
  for (uint32_t want = 159; want >= 45; --want) {
    ASSERT_TRUE(Served(TAVRO_MP4Play_OneByOneBack(kPort))) << want;
    ASSERT_TRUE(Showing(want));
  }
  EXPECT_TRUE(WindowShows(45));
  // Forward again: the decoder must hold the references of frame 45.
  for (uint32_t want = 46; want <= 60; ++want) {
    ASSERT_TRUE(Served(TAVRO_MP4Play_OneByOne(kPort))) << want;
    ASSERT_TRUE(Showing(want));
  }
  EXPECT_TRUE(WindowShows(60));
}

TEST_P(StepBackTest, StepBackThenPlayThenStepBackAgain) {
  OpenPaused();
  ASSERT_TRUE(Served(TAVRO_MP4Play_SetCurrentFrameNum(kPort, 130)));
  for (uint32_t want : {129u, 128u, 127u}) {
    ASSERT_TRUE(Served(TAVRO_MP4Play_OneByOneBack(kPort)));
    ASSERT_TRUE(Showing(want));
  }
  // Cleared so that the pictures of the steps back cannot be taken for pictures of the play that
  // follows.
  g_shown.Clear();
  ASSERT_EQ(TAVRO_MP4Play_Pause(kPort, 0), 1);
  ASSERT_TRUE(WaitUntil([&] { return g_shown.Last().frame_num >= kFirstNum + 134; }));
  ASSERT_EQ(TAVRO_MP4Play_Pause(kPort, 1), 1);
  ASSERT_TRUE(WaitUntil([&] { return port().bTrickMode.load() == 1; }));
  std::vector<Shown> all = g_shown.Get();
  // Refreshes of frame 127 may come before the pass that plays.
  while (!all.empty() && all.front().frame_num == kFirstNum + 127) all.erase(all.begin());
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front().frame_num, kFirstNum + 128);  // plays on from the frame after 127
  for (const Shown &s : all) EXPECT_TRUE(s.picture == rec().picture(s.frame_num - kFirstNum)) << s.frame_num;

  // Where the second pause lands depends on timing, so the next expectations are relative to it.
  // This call returns an index from 0, not the frame number that starts at 1000.
  const uint32_t current = TAVRO_MP4Play_GetCurrentFrameNum(kPort);
  ASSERT_TRUE(Served(TAVRO_MP4Play_OneByOneBack(kPort)));
  EXPECT_TRUE(Showing(current - 1));
  ASSERT_TRUE(Served(TAVRO_MP4Play_OneByOneBack(kPort)));
  EXPECT_TRUE(Showing(current - 2));
  EXPECT_TRUE(WindowShows(current - 2));
}

INSTANTIATE_TEST_SUITE_P(Cache, StepBackTest, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "cached" : "specified"; });

TEST_F(TrickPlayTest, StopEndsALoopThatWaitsForTheRenderer) {
  // No window: the surface never locks, and the go-to body keeps trying.
  ASSERT_EQ(TAVRO_MP4Play_OpenFile(kPort, rec().path()), 1);
  ASSERT_EQ(TAVRO_MP4Play_SetDisplayCallBack(kPort, OnDisplay), 1);
  ASSERT_EQ(TAVRO_MP4Play_Play(kPort, 0), 1);
  ASSERT_EQ(TAVRO_MP4Play_Pause(kPort, 1), 1);
  ASSERT_EQ(TAVRO_MP4Play_SetCurrentFrameNum(kPort, 120), 1);
  // The target's number in videoHead shows that the go-to has reached frame 120, while the request
  // stays set because the picture could not be put on a surface.
  ASSERT_TRUE(WaitUntil([&] { return port().videoHead.get().nFrameNum == kFirstNum + 120; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(port().bGotoFrameReq.load(), 1);  // still waiting for the surface
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(TAVRO_MP4Play_Stop(kPort), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_FALSE(port().hPlayThread.running());
  EXPECT_EQ(g_shown.Count(), 0u);
  // The request was never served, so it is cleared by hand; otherwise it could still be pending
  // when the next test plays on this port.
  port().bGotoFrameReq = 0;
}

// A request posted to a paused port ends the thread's pause sleep: the next
// picture shown is the one asked for, not a refresh of the old one first.
TEST_F(TrickPlayTest, ARequestEndsThePauseSleepWithoutAnotherRefresh) {
  OpenPaused();
  ASSERT_TRUE(Served(TAVRO_MP4Play_SetCurrentFrameNum(kPort, 60)));
  ASSERT_TRUE(Showing(60));
  struct Case {
    const char *name;
    std::function<TAVRO_BOOL()> post;
    uint32_t shows;
  };
  // The cases build on each other and their order matters: from 60 a step shows 61, a step back
  // shows 60 again, then come frame 120 and the time 2000 ms, which is frame 2000 / 40 = 50.
  const Case cases[] = {
      {"step", [] { return TAVRO_MP4Play_OneByOne(kPort); }, 61},
      {"step back", [] { return TAVRO_MP4Play_OneByOneBack(kPort); }, 60},
      {"go to a frame", [] { return TAVRO_MP4Play_SetCurrentFrameNum(kPort, 120); }, 120},
      {"go to a time", [] { return TAVRO_MP4Play_SetPlayedTimeEx(kPort, 2000); }, 50},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A few ms after a refresh the thread is inside its 40 ms pause sleep.
    const size_t refreshed = g_shown.Count();
    // Waiting for a new refresh ties the test to the thread's cycle, so that the request is posted
    // early in the sleep and not just before its end.
    ASSERT_TRUE(WaitUntil([&] { return g_shown.Count() > refreshed; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const size_t before = g_shown.Count();
    ASSERT_TRUE(Served(c.post()));
    ASSERT_TRUE(WaitUntil([&] { return g_shown.Count() > before; }));
    // The entry at the old count is the first picture shown after that point. Looking at the last
    // one instead would miss an old picture shown before the right one.
    const Shown first = g_shown.Get()[before];
    EXPECT_EQ(int64_t{first.frame_num} - kFirstNum, c.shows) << "a refresh of the old picture came first";
    EXPECT_TRUE(Showing(c.shows));
  }
}

TEST_F(TrickPlayTest, StepBackAtTheFirstFrameShowsItAgain) {
  OpenPaused();
  ASSERT_TRUE(Served(TAVRO_MP4Play_SetCurrentFrameNum(kPort, 0)));
  ASSERT_TRUE(Showing(0));
  // With the log empty, the check below can pass only if frame 0 is shown anew after this point.
  g_shown.Clear();
  ASSERT_TRUE(Served(TAVRO_MP4Play_OneByOneBack(kPort)));
  // The target stays at 0; one less would wrap to a huge unsigned index.
  EXPECT_EQ(port().nGotoFrame.load(), 0u);
  EXPECT_TRUE(Showing(0));
  EXPECT_TRUE(WindowShows(0));
  EXPECT_EQ(port().bPause.load(), 1);
}

TEST_F(TrickPlayTest, StepsForwardStopAtTheEndPaused) {
  OpenPaused();
  ASSERT_TRUE(Served(TAVRO_MP4Play_SetCurrentFrameNum(kPort, 196)));
  for (uint32_t want = 197; want <= 199; ++want) {
    ASSERT_TRUE(Served(TAVRO_MP4Play_OneByOne(kPort)));
    ASSERT_TRUE(Showing(want));
  }
  // Steps past the last frame must still be served, that is, have their request cleared, and leave
  // the port paused on frame 199.
  for (int past = 0; past < 2; ++past) {
    ASSERT_TRUE(Served(TAVRO_MP4Play_OneByOne(kPort)));
    EXPECT_EQ(port().bPause.load(), 1);
  }
  // Only refreshes of the last picture since.
  ASSERT_TRUE(WaitUntil([&] { return g_shown.Count() > 0; }));
  EXPECT_TRUE(Showing(199));
  EXPECT_TRUE(WindowShows(199));
}

TEST_F(TrickPlayTest, StepOnAStreamWithoutDataWaitsThenPauses) {
  const SysHead head = writer::MakeSysHead(kStreamVideo);
  ASSERT_EQ(TAVRO_MP4Play_OpenStream(kPort, &head, 28, 500000), 1);
  ASSERT_EQ(TAVRO_MP4Play_SetStreamOpenMode(kPort, 1), 1);
  ASSERT_EQ(TAVRO_MP4Play_Play(kPort, window_), 1);
  // The time is taken before the step is posted, and Served returns once the request is cleared,
  // so the difference covers the whole wait for data.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(Served(TAVRO_MP4Play_OneByOne(kPort)));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(450));
  EXPECT_EQ(port().bPause.load(), 1);
  EXPECT_EQ(g_shown.Count(), 0u);
}

TEST_F(TrickPlayTest, DecodeCallbackModeDeliversTheGoToTargetOnce) {
  OpenPaused();
  ASSERT_EQ(TAVRO_MP4Play_SetDecCallBack(kPort, OnDecode), 1);
  ASSERT_TRUE(Served(TAVRO_MP4Play_SetCurrentFrameNum(kPort, 120)));
  // This is five times the 40 ms pause sleep, so a paused loop that delivered its picture again on
  // each pass would be caught. The count of 1 also shows that frames 100 to 119, decoded on the
  // way to the target, are not delivered.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // nothing more may come
  const std::vector<Shown> got = g_decoded.Get();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].frame_num, kFirstNum + 120);
  EXPECT_TRUE(got[0].picture == rec().picture(120));
  EXPECT_EQ(port().bGotoFrameReq.load(), 0);

  // The step back delivers its target once as well.
  ASSERT_TRUE(Served(TAVRO_MP4Play_OneByOneBack(kPort)));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::vector<Shown> more = g_decoded.Get();
  // The log was not cleared, so two entries mean one from the go-to and one from the step back.
  ASSERT_EQ(more.size(), 2u);
  EXPECT_EQ(more[1].frame_num, kFirstNum + 119);
  EXPECT_TRUE(more[1].picture == rec().picture(119));
}

// Fast backward from an idle port, quick and not.
class FastBackTest : public TrickPlayTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FastBackTest, WalksTheKeyFramesBackThenPlaysForward) {
  const bool quick = GetParam();
  ASSERT_EQ(TAVRO_MP4Play_OpenFile(kPort, rec().path()), 1);
  ASSERT_EQ(TAVRO_MP4Play_SetDisplayCallBack(kPort, OnDisplay), 1);
  ASSERT_EQ(TAVRO_MP4Play_FastBack(kPort, window_, quick, OnFastBackEnd), 1);
  // The end callback starts once the walk has reached the first key frame, so three calls mean
  // that all pictures of the walk are in the log.
  ASSERT_TRUE(WaitUntil([] { return g_end_calls.load() >= 3; }));
  EXPECT_EQ(g_end_port.load(), static_cast<int>(kPort));
  EXPECT_TRUE(WindowShows(0));

  const std::vector<Shown> walk = g_shown.Get();
  const std::vector<uint32_t> keys = {150, 100, 50, 0};
  ASSERT_EQ(walk.size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(walk[i].frame_num, kFirstNum + keys[i]);
    EXPECT_TRUE(walk[i].picture == rec().picture(keys[i])) << keys[i];
    if (i > 0) {
      // Only a lower bound is checked, because a loaded machine may show the pictures further
      // apart but must not show them faster.
      EXPECT_GE(walk[i].at - walk[i - 1].at, std::chrono::milliseconds(quick ? 18 : 38));
    }
  }
  // The end callback comes on every pass while the port stays there.
  const int calls = g_end_calls.load();
  ASSERT_TRUE(WaitUntil([&] { return g_end_calls.load() >= calls + 3; }));
  // The passes that repeat the end callback must not show the first key frame again.
  EXPECT_EQ(g_shown.Count(), keys.size());

  g_shown.Clear();
  ASSERT_EQ(TAVRO_MP4Play_Play(kPort, window_), 1);
  ASSERT_TRUE(WaitUntil([&] { return g_shown.Count() >= 5; }));
  ASSERT_EQ(TAVRO_MP4Play_Pause(kPort, 1), 1);
  const std::vector<Shown> forward = g_shown.Get();
  for (uint32_t i = 0; i < 5; ++i) {
    // The walk ended on frame 0, so forward play starts with the one after it, frame 1.
    EXPECT_EQ(forward[i].frame_num, kFirstNum + 1 + i);
    EXPECT_TRUE(forward[i].picture == rec().picture(1 + i)) << 1 + i;
  }
}

// Passes the extended callback on to the plain one, so both fill the same log; the two zeros stand
// for parameters that OnDecode ignores.
void TAVRO_CALL OnDecodeEx(int32_t port, const uint8_t *buf, int32_t size, const TavroDecFrameInfo *info, int32_t) {
  OnDecode(port, buf, size, info, 0, 0);
}

TEST_F(TrickPlayTest, FastBackDeliversOnlyToThePlainDecodeCallback) {
  struct Case {
    const char *name;
    bool plain;      // else only the extended one is registered
    bool on_screen;  // the key frames reach the display callback
  };
  for (const Case c : {Case{"plain", true, false}, Case{"extended only", false, true}}) {
    SCOPED_TRACE(c.name);
    // The second case needs the extended callback alone, so both are taken off before each case
    // registers its own.
    port().pDecCallBack = nullptr;
    port().pDecCallBackEx = nullptr;
    g_shown.Clear();
    g_decoded.Clear();
    g_end_calls = 0;
    ASSERT_EQ(TAVRO_MP4Play_OpenFile(kPort, rec().path()), 1);
    ASSERT_EQ(TAVRO_MP4Play_SetDisplayCallBack(kPort, OnDisplay), 1);
    if (c.plain)
      ASSERT_EQ(TAVRO_MP4Play_SetDecCallBack(kPort, OnDecode), 1);
    else
      ASSERT_EQ(TAVRO_MP4Play_SetDecCallBackEx(kPort, OnDecodeEx), 1);
    ASSERT_EQ(TAVRO_MP4Play_FastBack(kPort, window_, 1, OnFastBackEnd), 1);
    ASSERT_TRUE(WaitUntil([] { return g_end_calls.load() >= 2; }));
    const std::vector<Shown> got = c.on_screen ? g_shown.Get() : g_decoded.Get();
    // The log of the other route must stay empty: a key frame goes to the plain decode callback or
    // to the display, not to both.
    EXPECT_EQ((c.on_screen ? g_decoded : g_shown).Count(), 0u);
    ASSERT_EQ(got.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
      const uint32_t key = 150 - 50 * uint32_t(i);
      EXPECT_EQ(got[i].frame_num, kFirstNum + key);
      EXPECT_TRUE(got[i].picture == rec().picture(key)) << key;
    }
    // The play thread must have ended before the next pass changes the callbacks and clears the
    // logs.
    ASSERT_EQ(TAVRO_MP4Play_Stop(kPort), 1);
  }
  // TearDown itself takes off only the display callback, so the decode callbacks are removed here.
  port().pDecCallBack = nullptr;
  port().pDecCallBackEx = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Rate, FastBackTest, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "quick" : "slow"; });

// A recording whose picture size changes at a key frame between the key
// frames of the first part.
class SizeChangeTest : public TrickPlayTest {
 protected:
  void SetUp() override {
    TrickPlayTest::SetUp();
    // The first part has key frames at 0 and 25, the second starts with one at 40, followed by 65.
    // Being a member, the recording outlives TearDown, which closes the file on the port.
    sized_ = std::make_unique<Recording>(std::vector<Part>{{176, 144, 40, 25}, {352, 288, 40, 25}});
    ASSERT_TRUE(sized_->ok());
  }
  std::unique_ptr<Recording> sized_;
};

TEST_F(SizeChangeTest, StepsBackAcrossTheChangeShowEachSize) {
  ASSERT_EQ(TAVRO_MP4Play_OpenFile(kPort, sized_->path()), 1);
  ASSERT_EQ(TAVRO_MP4Play_SetDisplayCallBack(kPort, OnDisplay), 1);
  ASSERT_EQ(TAVRO_MP4Play_Play(kPort, window_), 1);
  ASSERT_EQ(TAVRO_MP4Play_Pause(kPort, 1), 1);
  ASSERT_TRUE(Served(TAVRO_MP4Play_SetCurrentFrameNum(kPort, 52)));
  // Frames 51 to 40 are 352 x 288 and 39 to 20 are 176 x 144, so the steps cross the size change
  // and then the key frame at 25. The callback's pictures are compared, not the window, which
  // keeps its 176 x 144.
  for (uint32_t want = 51; want >= 20; --want) {
    ASSERT_TRUE(Served(TAVRO_MP4Play_OneByOneBack(kPort))) << want;
    const Shown s = g_shown.Last();
    ASSERT_EQ(s.frame_num, kFirstNum + want);
    ASSERT_EQ(s.width, sized_->width(want)) << want;
    ASSERT_TRUE(s.picture == sized_->picture(want)) << want;
  }
  // Going forward crosses the same key frame and the change at 40 the other way, from the small
  // size to the large one.
  for (uint32_t want = 21; want <= 45; ++want) {
    ASSERT_TRUE(Served(TAVRO_MP4Play_OneByOne(kPort))) << want;
    const Shown s = g_shown.Last();
    ASSERT_EQ(s.frame_num, kFirstNum + want);
    ASSERT_TRUE(s.picture == sized_->picture(want)) << want;
  }
}

}  // namespace
}  // namespace tavro::trickplaytest

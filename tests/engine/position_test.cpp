// The position and time exports in the situations that decide their
// results: nothing open, a recording with and without a play thread, a
// recording whose totals are zero, a stream, a request that stays pending,
// null out-pointers. One table; each row sets its port up afresh.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>

#include "engine/play_port.h"
#include "engine/trick_play_fixture.h"
#include "support/x_server_test.h"
#include "tavro_mp4play.h"

namespace tavro::trickplaytest {
namespace {

constexpr uint32_t kPort = 45;
// Well above zero, so a result such as 62 for frame 1062 proves that the first number was
// subtracted.
constexpr uint32_t kFirstNum = 1000;

// The test thread writes g_hold and the play thread answers through g_held, hence the atomics.
std::atomic<bool> g_hold{false};
std::atomic<bool> g_held{false};

// Keeps the play thread inside the pause refresh while g_hold is set, so a
// request posted meanwhile stays pending.
void TAVRO_CALL HoldingDisplay(int32_t, uint8_t *, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
  while (g_hold.load()) {
    // Tells Prepare that the play thread is now inside the callback. It stays set after the hold
    // ends, so whoever waits on it must clear it beforehand.
    g_held = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// True once neither a go-to-frame nor a step request is waiting. Go-to-time requests are not
// looked at, so it suits waits after SetCurrentFrameNum and OneByOne only.
bool Idle() { return !Port(kPort).bGotoFrameReq.load() && !Port(kPort).bStepReq.load(); }

enum class Situation {
  kNothingOpen,
  kFileIdle,       // opened, no play thread
  kFileAt120,      // playing, paused on frame 120
  kZeroTotals,     // a recording of one frame, playing, paused on it
  kStream,         // a stream, playing, paused, 2.5 s after its first frame
  kPending,        // playing, paused, a step request that is not served
};

// One export call and its answer. Results of different types are widened to int64_t so that one
// comparison serves the whole table; negative values mark a helper step that failed, or a lookup
// that found nothing.
struct Row {
  const char *name;
  Situation situation;
  std::function<int64_t()> call;
  int64_t expected;
};

// Three lifetimes meet here: the recordings last for the suite, the window for the test, and the
// state of the port for one row, between Prepare and Reset.
class PositionTest : public test::XServerTest {
 protected:
  static void SetUpTestSuite() {
    // 200 frames, 40 ms apart, with key frames at 0, 50, 100 and 150. Totals are counted from the
    // first frame to the last, so the table expects 199 frames and 199 * 40 = 7960 ms, which is 7
    // in whole seconds.
    rec_ = new Recording({{176, 144, 200, 50}});
    short_ = new Recording({{704, 576, 1, 50}});  // one frame: nothing to count to
  }
  static void TearDownTestSuite() {
    delete rec_;
    delete short_;
  }
  void SetUp() override {
    XServerTest::SetUp();
    ASSERT_TRUE(rec_->ok() && short_->ok());
    window_ = x().CreateWindow(0, 0, 176, 144);
    ASSERT_NE(window_, 0u);
  }
  void TearDown() override {
    // The port is stopped and closed before the window it plays in is destroyed.
    Reset();
    x().DestroyWindow(window_);
    XServerTest::TearDown();
  }
  // Runs after each finished row and again in TearDown, so it has to cope with every situation,
  // nothing open included. The results of the calls are ignored, because a row with a file has no
  // stream to close and the other way round.
  void Reset() {
    // Cleared before Stop, so that a play thread looping in HoldingDisplay can leave the callback.
    g_hold = false;
    TAVRO_MP4Play_Stop(kPort);
    TAVRO_MP4Play_CloseFile(kPort);
    TAVRO_MP4Play_CloseStream(kPort);
    TAVRO_MP4Play_SetStreamOpenMode(kPort, -1);
    TAVRO_MP4Play_SetDisplayCallBack(kPort, nullptr);
    // The kPending row sets this flag by hand. Left over, it would keep Idle false in a later row.
    Port(kPort).bStepReq = 0;
    Port(kPort).draw.ReleaseAll();
  }

  void PlayPaused() {
    ASSERT_EQ(TAVRO_MP4Play_Play(kPort, window_), 1);
    ASSERT_EQ(TAVRO_MP4Play_Pause(kPort, 1), 1);
    // The exports returning 1 is not taken as proof that the pause is in force; the rows need a
    // settled port, so wait for the mode itself.
    ASSERT_TRUE(WaitUntil([] { return Port(kPort).bTrickMode.load() == 1; }));
  }

  // Expects a port that is fresh or was just Reset. A failed ASSERT leaves only the function it
  // stands in, so a failure inside PlayPaused does not stop Prepare either; the test checks for
  // fatal failures afterwards.
  void Prepare(Situation s) {
    PlayPort &p = Port(kPort);
    switch (s) {
      case Situation::kNothingOpen:
        break;
      case Situation::kFileIdle:
        // Without Play no play thread moves the reader, so KeyAtReader can look at it as soon as
        // the export returns.
        ASSERT_EQ(TAVRO_MP4Play_OpenFile(kPort, rec_->path()), 1);
        break;
      case Situation::kFileAt120:
        ASSERT_EQ(TAVRO_MP4Play_OpenFile(kPort, rec_->path()), 1);
        PlayPaused();
        // Frame 120 lies between the key frames 100 and 150, so an answer of 120 shows that the
        // request reached the exact frame and not just a key frame. The wait is needed because the
        // request is served after the export has returned.
        ASSERT_EQ(TAVRO_MP4Play_SetCurrentFrameNum(kPort, 120), 1);
        ASSERT_TRUE(WaitUntil(Idle));
        break;
      case Situation::kZeroTotals:
        ASSERT_EQ(TAVRO_MP4Play_OpenFile(kPort, short_->path()), 1);
        PlayPaused();
        // The pause may take effect before the single frame was played, so a step is requested and
        // waited for.
        ASSERT_EQ(TAVRO_MP4Play_OneByOne(kPort), 1);
        ASSERT_TRUE(WaitUntil(Idle));
        break;
      case Situation::kStream: {
        const SysHead head = writer::MakeSysHead(kStreamVideo);
        ASSERT_EQ(TAVRO_MP4Play_OpenStream(kPort, &head, 28, 500000), 1);
        ASSERT_EQ(TAVRO_MP4Play_SetStreamOpenMode(kPort, 1), 1);
        // Play and pause come before any input, so normal play finds no frame to run through.
        PlayPaused();
        // One frame at .040 s; the current frame 2.5 s and 62 frames later.
        FrameHead first = writer::MakeFrameHead(kFrameTypeKey, kFirstNum, filetest::kBaseSecond, 40000, 8, 176, 144);
        // The 8 filler bytes match the payload size given to MakeFrameHead. They hold no picture;
        // the rows use only what the headers say.
        std::vector<uint8_t> bytes(sizeof first + 8, 0x55);
        std::memcpy(bytes.data(), &first, sizeof first);
        ASSERT_EQ(TAVRO_MP4Play_InputDataEx(kPort, bytes.data(), uint32_t(bytes.size())), 1);
        // Positions in a stream are counted from this header, so it must be in place before a row
        // asks.
        ASSERT_TRUE(WaitUntil([&] { return p.buffer.GetFirstHeader().nFrameNum == kFirstNum; }));
        // The current frame is written by hand, with no data behind it: 1062 - 1000 = 62 frames,
        // and 2.540 s - 0.040 s = 2500 ms. The rate expected is 31, which is 62 over 2 whole
        // seconds, not over 2.5.
        FrameHead now = first;
        now.nFrameNum = kFirstNum + 62;
        now.nSecond = filetest::kBaseSecond + 2;
        now.nMicrosecond = 540000;
        p.videoHead.set(now);
        break;
      }
      case Situation::kPending:
        ASSERT_EQ(TAVRO_MP4Play_OpenFile(kPort, rec_->path()), 1);
        // Paused first: a picture shown by normal play before the pause
        // would hold the thread where it never reaches the pause.
        PlayPaused();
        // An earlier kPending row leaves this true, and the wait below would then pass before the
        // thread is held. Both flags are set before the callback is registered, so its first call
        // already blocks.
        g_held = false;
        g_hold = true;
        ASSERT_EQ(TAVRO_MP4Play_SetDisplayCallBack(kPort, HoldingDisplay), 1);
        ASSERT_TRUE(WaitUntil([] { return g_held.load(); }));
        // Posted only once the thread is known to be held, so nothing can serve it before the
        // row's call has given up.
        p.bStepReq = 1;
        break;
    }
  }

  static Recording *rec_, *short_;
  uint32_t window_ = 0;
};
Recording *PositionTest::rec_ = nullptr;
Recording *PositionTest::short_ = nullptr;

// The key frame (by frame index) whose header the video reader stands on,
// or -1.
int64_t KeyAtReader() {
  // Lets a row check where a seek landed without playing. Time 4100 lands on key frame 100, which
  // stands at 4000 ms, but time 4000 itself lands on 50, because a time seek goes strictly before.
  // Frame 150 lands on 150.
  CMP4File &f = Port(kPort).mp4File;
  const uint32_t at = f.VideoReadPosition();
  KeyFramePos k{};
  // KeyFrameAt returns false past the last entry, which ends the loop. An entry's nFilePos lies
  // behind the frame header while the reader stands in front of it, hence the subtraction.
  for (uint32_t i = 0; f.KeyFrameAt(i, &k); ++i)
    if (k.nFilePos - kFrameHeadSize == at) return k.nFrameIndex;
  // Rows use -9 when the export itself refused, so the two failures can be told apart.
  return -1;
}

// Positions are compared as whole thousandths, rounded so that a float just below a step is not
// cut down: 120 / 199 becomes 603.
int64_t Milli(float v) { return std::lround(double(v) * 1000); }

// Shared by the rows because their lambdas capture nothing. It keeps the answer of an earlier row,
// so it may be read only after a successful call.
KeyFramePos g_key;
// The export runs while the argument is evaluated, so g_key is already filled when the body reads
// it. By index, 120 gives key frame 100.
int64_t KeyIndex(TAVRO_BOOL ok) { return ok ? int64_t{g_key.nFrameIndex} : -1; }

// How long a refused go-to export waited, and that it changed nothing.
int64_t RefusedAfterWaiting(const std::function<TAVRO_BOOL()> &call) {
  PlayPort &p = Port(kPort);
  // Taken before the call, to be compared with the state after the refusal.
  const uint32_t target = p.nGotoFrame.load(), time = p.nGotoTime.load();
  const uint32_t reader = p.mp4File.VideoReadPosition();
  const auto start = std::chrono::steady_clock::now();
  const TAVRO_BOOL r = call();
  const auto waited = std::chrono::steady_clock::now() - start;
  if (r != 0) return -1;
  // A little under the 40 ms or so that the exports wait, to leave room for timer rounding. The
  // results -1, -2 and -3 mean accepted, refused too early, and refused but with something
  // changed.
  if (waited < std::chrono::milliseconds(36)) return -2;
  // bStepReq is left out of the comparison, since Prepare set it to make the export wait.
  if (p.nGotoFrame.load() != target || p.nGotoTime.load() != time || p.bGotoFrameReq.load() ||
      p.bGotoTimeReq.load() || p.mp4File.VideoReadPosition() != reader)
    return -3;
  return 1;
}

// Rows do not build on each other, as the port is reset between them. Seeks by position are
// checked by key frame: 0.6 of 199 is about frame 119, so 100 is expected, and 0.3 is about frame
// 59, so 50. Out of range values, negative ones included, are expected at the last key frame, 150,
// while NaN is refused. The rate at frame 120 is 120 over 4 whole seconds, 30.
const Row kRows[] = {
    // Nothing open: every answer is the failure value, except the header.
    {"nothing: total frames", Situation::kNothingOpen, [] { return int64_t{TAVRO_MP4Play_GetFileTotalFrames(kPort)}; }, 0},
    {"nothing: file time", Situation::kNothingOpen, [] { return int64_t{TAVRO_MP4Play_GetFileTime(kPort)}; }, 0},
    {"nothing: played time", Situation::kNothingOpen, [] { return int64_t{TAVRO_MP4Play_GetPlayedTimeEx(kPort)}; }, 0},
    {"nothing: frame rate", Situation::kNothingOpen, [] { return int64_t{TAVRO_MP4Play_GetCurrentFrameRate(kPort)}; }, 0},
    {"nothing: play position", Situation::kNothingOpen, [] { return Milli(TAVRO_MP4Play_GetPlayPos(kPort)); }, 0},
    {"nothing: set position", Situation::kNothingOpen, [] { return int64_t{TAVRO_MP4Play_SetPlayPos(kPort, 0.5f)}; }, 0},
    {"nothing: set time", Situation::kNothingOpen, [] { return int64_t{TAVRO_MP4Play_SetPlayedTimeEx(kPort, 0)}; }, 0},
    {"nothing: set frame", Situation::kNothingOpen, [] { return int64_t{TAVRO_MP4Play_SetCurrentFrameNum(kPort, 0)}; }, 0},
    {"nothing: key frame", Situation::kNothingOpen,
     [] { return int64_t{TAVRO_MP4Play_GetKeyFramePos(kPort, 0, 1, &g_key)}; }, 0},
    {"nothing: system header", Situation::kNothingOpen,
     [] {
       uint8_t head[28];
       // Starts at 0, so the expected 28 can only have been written by the export.
       uint32_t length = 0;
       return TAVRO_MP4Play_GetSysHead(kPort, head, &length) == 1 ? int64_t{length} : -1;
     },
     28},
    {"header length", Situation::kNothingOpen, [] { return int64_t{TAVRO_MP4Play_GetFileHeadLength()}; }, 28},

    // A recording without a play thread.
    {"idle: total frames", Situation::kFileIdle, [] { return int64_t{TAVRO_MP4Play_GetFileTotalFrames(kPort)}; }, 199},
    {"idle: file time", Situation::kFileIdle, [] { return int64_t{TAVRO_MP4Play_GetFileTime(kPort)}; }, 7},
    {"idle: played time", Situation::kFileIdle, [] { return int64_t{TAVRO_MP4Play_GetPlayedTimeEx(kPort)}; }, 0},
    {"idle: current frame", Situation::kFileIdle, [] { return int64_t{TAVRO_MP4Play_GetCurrentFrameNum(kPort)}; }, 0},
    {"idle: time at the total", Situation::kFileIdle, [] { return int64_t{TAVRO_MP4Play_SetPlayedTimeEx(kPort, 7960)}; }, 1},
    {"idle: time past the total", Situation::kFileIdle, [] { return int64_t{TAVRO_MP4Play_SetPlayedTimeEx(kPort, 7961)}; }, 0},
    {"idle: frame past the total", Situation::kFileIdle, [] { return int64_t{TAVRO_MP4Play_SetCurrentFrameNum(kPort, 200)}; }, 0},
    {"idle: time seeks before it", Situation::kFileIdle,
     [] { return TAVRO_MP4Play_SetPlayedTimeEx(kPort, 4100) ? KeyAtReader() : -9; }, 100},
    {"idle: time of a key frame seeks before it", Situation::kFileIdle,
     [] { return TAVRO_MP4Play_SetPlayedTimeEx(kPort, 4000) ? KeyAtReader() : -9; }, 50},
    {"idle: frame seeks at or before it", Situation::kFileIdle,
     [] { return TAVRO_MP4Play_SetCurrentFrameNum(kPort, 150) ? KeyAtReader() : -9; }, 150},
    {"idle: position 0", Situation::kFileIdle, [] { return TAVRO_MP4Play_SetPlayPos(kPort, 0.0f) ? KeyAtReader() : -9; }, 0},
    {"idle: position 0.6", Situation::kFileIdle, [] { return TAVRO_MP4Play_SetPlayPos(kPort, 0.6f) ? KeyAtReader() : -9; }, 100},
    {"idle: position 1.5", Situation::kFileIdle, [] { return TAVRO_MP4Play_SetPlayPos(kPort, 1.5f) ? KeyAtReader() : -9; }, 150},
    {"idle: position -0.5", Situation::kFileIdle, [] { return TAVRO_MP4Play_SetPlayPos(kPort, -0.5f) ? KeyAtReader() : -9; }, 150},
    {"idle: position 1e30", Situation::kFileIdle, [] { return TAVRO_MP4Play_SetPlayPos(kPort, 1e30f) ? KeyAtReader() : -9; }, 150},
    {"idle: position NaN", Situation::kFileIdle, [] { return int64_t{TAVRO_MP4Play_SetPlayPos(kPort, std::nanf(""))}; }, 0},
    {"idle: key frame by index", Situation::kFileIdle, [] { return KeyIndex(TAVRO_MP4Play_GetKeyFramePos(kPort, 120, 1, &g_key)); }, 100},
    {"idle: key frame by time", Situation::kFileIdle, [] { return KeyIndex(TAVRO_MP4Play_GetKeyFramePos(kPort, 4000, 2, &g_key)); }, 50},
    {"idle: next key frame by index", Situation::kFileIdle,
     [] { return KeyIndex(TAVRO_MP4Play_GetNextKeyFramePos(kPort, 100, 1, &g_key)); }, 150},
    {"idle: next key frame by time", Situation::kFileIdle,
     [] { return KeyIndex(TAVRO_MP4Play_GetNextKeyFramePos(kPort, 4000, 2, &g_key)); }, 100},
    {"idle: next key frame past the last", Situation::kFileIdle,
     [] { return KeyIndex(TAVRO_MP4Play_GetNextKeyFramePos(kPort, 180, 1, &g_key)); }, 150},
    {"idle: key frame ex", Situation::kFileIdle,
     [] { return KeyIndex(TAVRO_MP4Play_GetKeyFramePosEx(kPort, 60, 1, 77, &g_key)); }, 100},
    {"idle: key frame ex never the last", Situation::kFileIdle,
     [] { return KeyIndex(TAVRO_MP4Play_GetKeyFramePosEx(kPort, 120, 1, 0, &g_key)); }, -1},
    {"idle: key frame, null record", Situation::kFileIdle,
     [] { return int64_t{TAVRO_MP4Play_GetKeyFramePos(kPort, 0, 1, nullptr)}; }, 0},
    {"idle: next key frame, null record", Situation::kFileIdle,
     [] { return int64_t{TAVRO_MP4Play_GetNextKeyFramePos(kPort, 0, 1, nullptr)}; }, 0},
    {"idle: key frame ex, null record", Situation::kFileIdle,
     [] { return int64_t{TAVRO_MP4Play_GetKeyFramePosEx(kPort, 0, 1, 0, nullptr)}; }, 0},
    {"idle: header, null length", Situation::kFileIdle,
     [] {
       uint8_t head[28];
       return int64_t{TAVRO_MP4Play_GetSysHead(kPort, head, nullptr)};
     },
     0},
    {"idle: header, null buffer", Situation::kFileIdle,
     [] {
       // Only one pointer is null in each of the two header rows, so a refusal can be pinned on
       // that pointer.
       uint32_t length = 0;
       return int64_t{TAVRO_MP4Play_GetSysHead(kPort, nullptr, &length)};
     },
     0},

    // Playing, paused on frame 120 (4.8 s).
    {"at 120: current frame", Situation::kFileAt120, [] { return int64_t{TAVRO_MP4Play_GetCurrentFrameNum(kPort)}; }, 120},
    {"at 120: played time", Situation::kFileAt120, [] { return int64_t{TAVRO_MP4Play_GetPlayedTimeEx(kPort)}; }, 4800},
    {"at 120: played seconds", Situation::kFileAt120, [] { return int64_t{TAVRO_MP4Play_GetPlayedTime(kPort)}; }, 4},
    {"at 120: frame rate", Situation::kFileAt120, [] { return int64_t{TAVRO_MP4Play_GetCurrentFrameRate(kPort)}; }, 30},
    {"at 120: OSD time", Situation::kFileAt120,
     [] { return int64_t{TAVRO_MP4Play_GetPlayedOSDTime(kPort)} - filetest::kBaseSecond; }, 4},
    {"at 120: play position", Situation::kFileAt120, [] { return Milli(TAVRO_MP4Play_GetPlayPos(kPort)); },
     std::lround(120.0 / 199 * 1000)},
    {"past the totals: play position", Situation::kFileAt120,
     [] {
       // Only the frame number is changed in the real header. Frame 300 of 199 would be 1.507, and
       // the row expects the position to be held at 1.
       FrameHead h = Port(kPort).videoHead.get();
       h.nFrameNum = kFirstNum + 300;  // a frame the file grew by since it was opened
       Port(kPort).videoHead.set(h);
       return Milli(TAVRO_MP4Play_GetPlayPos(kPort));
     },
     1000},
    {"at 120: position seeks at once", Situation::kFileAt120,
     [] { return TAVRO_MP4Play_SetPlayPos(kPort, 0.3f) ? KeyAtReader() : -9; }, 50},
    {"at 120: frame request", Situation::kFileAt120,
     [] {
       // While playing, this export posts a request, so the frame number is read only after the
       // play thread has served it.
       if (!TAVRO_MP4Play_SetCurrentFrameNum(kPort, 60) || !WaitUntil(Idle)) return int64_t{-1};
       return int64_t{TAVRO_MP4Play_GetCurrentFrameNum(kPort)};
     },
     60},

    // One key frame: the totals are zero.
    {"zero totals: total frames", Situation::kZeroTotals, [] { return int64_t{TAVRO_MP4Play_GetFileTotalFrames(kPort)}; }, 0},
    {"zero totals: play position", Situation::kZeroTotals, [] { return Milli(TAVRO_MP4Play_GetPlayPos(kPort)); }, 0},
    {"zero totals: current frame", Situation::kZeroTotals, [] { return int64_t{TAVRO_MP4Play_GetCurrentFrameNum(kPort)}; }, 0},

    // A stream counts from its first frame and has no totals.
    {"stream: played time", Situation::kStream, [] { return int64_t{TAVRO_MP4Play_GetPlayedTimeEx(kPort)}; }, 2500},
    {"stream: current frame", Situation::kStream, [] { return int64_t{TAVRO_MP4Play_GetCurrentFrameNum(kPort)}; }, 62},
    {"stream: frame rate", Situation::kStream, [] { return int64_t{TAVRO_MP4Play_GetCurrentFrameRate(kPort)}; }, 31},
    {"stream: total frames", Situation::kStream, [] { return int64_t{TAVRO_MP4Play_GetFileTotalFrames(kPort)}; }, 0},
    {"stream: file time", Situation::kStream, [] { return int64_t{TAVRO_MP4Play_GetFileTime(kPort)}; }, 0},
    {"stream: play position", Situation::kStream, [] { return Milli(TAVRO_MP4Play_GetPlayPos(kPort)); }, 0},
    {"stream: set position", Situation::kStream, [] { return int64_t{TAVRO_MP4Play_SetPlayPos(kPort, 0.5f)}; }, 0},
    {"stream: set time", Situation::kStream, [] { return int64_t{TAVRO_MP4Play_SetPlayedTimeEx(kPort, 0)}; }, 0},
    {"stream: set frame", Situation::kStream, [] { return int64_t{TAVRO_MP4Play_SetCurrentFrameNum(kPort, 0)}; }, 0},
    {"stream: key frame", Situation::kStream, [] { return int64_t{TAVRO_MP4Play_GetKeyFramePos(kPort, 0, 1, &g_key)}; }, 0},

    // A request that is not served: the go-to exports give up after about
    // 40 ms and change nothing.
    {"pending: set frame", Situation::kPending,
     [] { return RefusedAfterWaiting([] { return TAVRO_MP4Play_SetCurrentFrameNum(kPort, 30); }); }, 1},
    {"pending: set time", Situation::kPending,
     [] { return RefusedAfterWaiting([] { return TAVRO_MP4Play_SetPlayedTimeEx(kPort, 1000); }); }, 1},
    {"pending: set position", Situation::kPending,
     [] { return RefusedAfterWaiting([] { return TAVRO_MP4Play_SetPlayPos(kPort, 0.9f); }); }, 1},
};

// SetUp and TearDown run once for the whole table, so the loop itself prepares and resets the port
// for each row. A wrong answer is recorded and the next row still runs.
TEST_F(PositionTest, EachExportInEachSituation) {
  for (const Row &row : kRows) {
    SCOPED_TRACE(row.name);
    Prepare(row.situation);
    // A port that could not be prepared would make the row's answer meaningless, so the table ends
    // here and TearDown resets the port.
    if (HasFatalFailure()) return;
    EXPECT_EQ(row.call(), row.expected) << row.name;
    Reset();
  }
}

}  // namespace
}  // namespace tavro::trickplaytest

// Callers that call back into the library from a callback: every export,
// called from a display or decode callback while another thread plays,
// sound-plays and stops the same port, must come back, and the caller's
// own calls must not wait on the callback.
//
// A deadlock cannot be undone inside a process, so each scenario runs in a
// child process of its own under a deadline: a scenario that does not come
// back in time ends the child with the failure "hung" instead of hanging
// the test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/child_exit.h"
#include "support/temp_file.h"
#include "support/test_x_client.h"
#include "support/x_server_test.h"
#include "support/xvfb_server.h"
#include "tavro_mp4play.h"
#include "writer/synthetic_recording.h"

namespace tavro::test {
namespace {

using Clock = std::chrono::steady_clock;

// Far beyond what any scenario takes on a loaded machine; a deadlocked one
// never ends.
constexpr int kDeadlineMs = 60000;
constexpr uint32_t kPort = 3;

std::string Recording(const std::string &stem, uint32_t ms, uint32_t fps = 25) {
  static std::vector<std::unique_ptr<TempFile>> keep;
  keep.push_back(std::make_unique<TempFile>(stem, ".rec"));
  writer::SynthOptions o;
  o.width = 176;
  o.height = 144;
  o.gop = 10;
  o.fps = fps;
  o.duration_ms = ms;
  o.stream_type = 3;
  std::string error;
  EXPECT_TRUE(writer::SynthesizeRecordingFile(o, keep.back()->str(), &error)) << error;
  return keep.back()->str();
}

// The child's output, which only a failed check shows: a sanitizer's
// report there (a race, a leak of a lock order) fails the check too.
testing::Matcher<const std::string &> NoSanitizerReport() {
  return testing::Not(testing::HasSubstr("Sanitizer"));
}

// Runs the scenario on a thread and ends the (child) process: with its
// failures when it came back, with "hung" when the deadline passed first.
[[noreturn]] void RunBounded(const std::function<std::string()> &scenario) {
  std::atomic<bool> finished{false};
  std::string failures;
  std::thread run([&] {
    failures = scenario();
    finished = true;
  });
  const auto end = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
  while (!finished && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!finished) ExitWith("hung: the scenario did not come back within the deadline\n");
  run.join();
  ExitWith(failures);
}

// A private X server and a window for the port, the sound silent.
class Display {
 public:
  Display() {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (!server_.Start()) ExitWith("cannot start Xvfb: " + server_.error());
    server_.ExportDisplay();
    client_ = std::make_unique<TestXClient>(server_.display());
    window_ = client_->CreateWindow(0, 0, 176, 144);
    if (!window_) ExitWith("cannot create a window");
  }
  uint32_t window() const { return window_; }

 private:
  XvfbServer server_;
  std::unique_ptr<TestXClient> client_;
  uint32_t window_ = 0;
};

// ---- what the callback does ----

// The export a callback calls, with what it answered.
struct Reentry {
  const char *name;
  std::function<TAVRO_BOOL(uint32_t port)> call;
  // The answer it must give, or -1 when either answer is right.
  int expected;
  uint32_t expected_error;
};

std::string g_file;
uint32_t g_window = 0;
std::atomic<const Reentry *> g_reentry{nullptr};
std::atomic<int> g_calls{0}, g_wrong{0}, g_wrong_error{0};
std::atomic<int> g_callback_ms{0};

void Reenter(int32_t port) {
  if (g_callback_ms) std::this_thread::sleep_for(std::chrono::milliseconds(g_callback_ms.load()));
  const Reentry *r = g_reentry.load();
  if (!r) return;
  const TAVRO_BOOL got = r->call(static_cast<uint32_t>(port));
  g_calls.fetch_add(1);
  if (r->expected >= 0 && got != r->expected) g_wrong.fetch_add(1);
  if (r->expected == 0 && TAVRO_MP4Play_GetLastError(uint32_t(port)) != r->expected_error)
    g_wrong_error.fetch_add(1);
}

void TAVRO_CALL OnDisplay(int32_t port, uint8_t *, int32_t, int32_t, int32_t, int32_t, int32_t,
                          int32_t) {
  Reenter(port);
}

void TAVRO_CALL OnDecode(int32_t port, const uint8_t *, int32_t, const TavroDecFrameInfo *info,
                         int32_t, int32_t) {
  if (info->nType == TAVRO_DECTYPE_AUDIO) Reenter(port);  // on the sound thread
}

void TAVRO_CALL OnDraw(int32_t port, TavroDrawContext *, TAVRO_USER) { Reenter(port); }

std::string Counts() {
  const Reentry *r = g_reentry.load();
  return std::string(r ? r->name : "nothing") + " from the callback: " +
         std::to_string(g_calls.load()) + " calls, " + std::to_string(g_wrong.load()) +
         " wrong answers, " + std::to_string(g_wrong_error.load()) + " wrong last errors\n";
}

// The exports a callback calls on its own port. Stop and the exports that
// stop the port would wait for the thread running the callback; the rest
// do their work.
const Reentry kFromPlayThread[] = {
    {"PlaySoundShare", [](uint32_t p) { return TAVRO_MP4Play_PlaySoundShare(p); }, -1, 0},
    {"PlaySound", [](uint32_t p) { return TAVRO_MP4Play_PlaySound(p); }, -1, 0},
    {"StopSoundShare", [](uint32_t p) { return TAVRO_MP4Play_StopSoundShare(p); }, -1, 0},
    {"StopSound", [](uint32_t) { return TAVRO_MP4Play_StopSound(); }, -1, 0},
    {"Play", [](uint32_t p) { return TAVRO_MP4Play_Play(p, g_window); }, -1, 0},
    {"FastBack", [](uint32_t p) { return TAVRO_MP4Play_FastBack(p, g_window, 1, nullptr); }, -1, 0},
    {"Pause", [](uint32_t p) { return TAVRO_MP4Play_Pause(p, 0); }, 1, 0},
    {"SetCurrentFrameNum", [](uint32_t p) { return TAVRO_MP4Play_SetCurrentFrameNum(p, 5); }, -1, 0},
    {"OneByOne", [](uint32_t p) { return TAVRO_MP4Play_OneByOne(p); }, -1, 0},
    {"InitDDraw", [](uint32_t) { return TAVRO_MP4Play_InitDDraw(g_window); }, 1, 0},
    {"RealeseDDraw", [](uint32_t) { return TAVRO_MP4Play_RealeseDDraw(); }, -1, 0},
    {"Stop", [](uint32_t p) { return TAVRO_MP4Play_Stop(p); }, 0, TAVRO_ERROR_CALLBACK_THREAD},
    {"CloseFile", [](uint32_t p) { return TAVRO_MP4Play_CloseFile(p); }, 0, TAVRO_ERROR_CALLBACK_THREAD},
    {"OpenFile", [](uint32_t p) { return TAVRO_MP4Play_OpenFile(p, g_file.c_str()); }, 0,
     TAVRO_ERROR_CALLBACK_THREAD},
};

// The caller's side: plays the port with its sound and stops it, over and
// over, as a client that switches cameras does.
std::string PlaySoundAndStop(uint32_t window, int rounds) {
  std::string failures;
  for (int round = 0; round < rounds; ++round) {
    if (TAVRO_MP4Play_Play(kPort, window) != 1) failures += "Play failed\n";
    TAVRO_MP4Play_PlaySoundShare(kPort);
    usleep(15000);
    if (TAVRO_MP4Play_Stop(kPort) != 1) failures += "Stop failed\n";
  }
  return failures;
}

void Prepare(const Reentry &r, int callback_ms) {
  g_reentry = &r;
  g_callback_ms = callback_ms;
  g_calls = 0;
  g_wrong = 0;
  g_wrong_error = 0;
}

// A display callback that takes 30 ms and then calls an export of its own
// port, while the caller plays, sound-plays and stops it.
void DisplayCallbackScenario(const Reentry &r) {
  RunBounded([&] {
    Display display;
    g_window = display.window();
    Prepare(r, 30);
    if (TAVRO_MP4Play_OpenFile(kPort, g_file.c_str()) != 1) return std::string("OpenFile failed\n");
    TAVRO_MP4Play_SetDisplayCallBack(kPort, OnDisplay);
    std::string failures = PlaySoundAndStop(g_window, 10);
    // The port plays after all that, and ends cleanly.
    g_reentry = nullptr;
    if (TAVRO_MP4Play_OpenFile(kPort, g_file.c_str()) != 1) failures += "OpenFile failed after\n";
    if (TAVRO_MP4Play_Play(kPort, g_window) != 1) failures += "Play failed after\n";
    usleep(200000);
    TAVRO_MP4Play_Stop(kPort);
    TAVRO_MP4Play_CloseFile(kPort);
    if (g_calls == 0) failures += "the callback never ran\n";
    if (g_wrong || g_wrong_error) failures += Counts();
    return failures;
  });
}

// One case a test, each in a child of its own.
class DisplayCallbackReentryDeathTest : public testing::TestWithParam<size_t> {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(DisplayCallbackReentryDeathTest, CallsAnExportOfItsPortWhileTheCallerStopsIt) {
  const Reentry &r = kFromPlayThread[GetParam()];
  SCOPED_TRACE(r.name);
  g_file = Recording("reentry_display", 20000);
  EXPECT_EXIT(DisplayCallbackScenario(r), testing::ExitedWithCode(0), NoSanitizerReport());
}

INSTANTIATE_TEST_SUITE_P(Exports, DisplayCallbackReentryDeathTest,
                         testing::Range<size_t>(0, std::size(kFromPlayThread)),
                         [](const testing::TestParamInfo<size_t> &i) {
                           return std::string(kFromPlayThread[i.param].name);
                         });

// The same from the draw callback, which runs while the picture is being
// shown.
void DrawCallbackScenario(const Reentry &r) {
  RunBounded([&] {
    Display display;
    g_window = display.window();
    Prepare(r, 30);
    if (TAVRO_MP4Play_OpenFile(kPort, g_file.c_str()) != 1) return std::string("OpenFile failed\n");
    TAVRO_MP4Play_RigisterDrawFun(kPort, OnDraw, 0);
    std::string failures = PlaySoundAndStop(g_window, 10);
    g_reentry = nullptr;
    TAVRO_MP4Play_CloseFile(kPort);
    if (g_wrong || g_wrong_error) failures += Counts();
    return failures;
  });
}

TEST(CallbackReentryDeathTest, DrawCallbackCallsAnExportOfItsPortWhileTheCallerStopsIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  g_file = Recording("reentry_draw", 20000);
  const Reentry *cases[] = {&kFromPlayThread[0], &kFromPlayThread[4], &kFromPlayThread[11]};
  for (const Reentry *r : cases) {
    SCOPED_TRACE(r->name);
    EXPECT_EXIT(DrawCallbackScenario(*r), testing::ExitedWithCode(0), NoSanitizerReport());
  }
}

// A display callback that calls Play on its own port while the caller
// keeps calling Play on it: both sides' Play come back, again and again.
void PlayAgainstPlayScenario() {
  RunBounded([] {
    Display display;
    g_window = display.window();
    Prepare(kFromPlayThread[4], 5);
    if (TAVRO_MP4Play_OpenFile(kPort, g_file.c_str()) != 1) return std::string("OpenFile failed\n");
    TAVRO_MP4Play_SetDisplayCallBack(kPort, OnDisplay);
    std::string failures;
    for (int i = 0; i < 200; ++i)
      if (TAVRO_MP4Play_Play(kPort, g_window) != 1) failures += "Play failed\n";
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (g_calls < 20 && Clock::now() < end) {
      TAVRO_MP4Play_Play(kPort, g_window);
      usleep(1000);
    }
    if (g_calls < 20) failures += "the callback's Play calls did not come through\n";
    g_reentry = nullptr;
    TAVRO_MP4Play_Stop(kPort);
    TAVRO_MP4Play_CloseFile(kPort);
    return failures;
  });
}

TEST(CallbackReentryDeathTest, DisplayCallbackPlaysItsPortWhileTheCallerPlaysIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  g_file = Recording("reentry_play", 20000);
  EXPECT_EXIT(PlayAgainstPlayScenario(), testing::ExitedWithCode(0), NoSanitizerReport());
}

// An audio decode callback, on the sound thread, that calls Stop, Play or
// PlaySound on its own port while the caller plays and stops it. From the
// sound thread Stop does its work: the sound thread ends after the callback.
const Reentry kFromSoundThread[] = {
    {"Stop", [](uint32_t p) { return TAVRO_MP4Play_Stop(p); }, -1, 0},
    {"Play", [](uint32_t p) { return TAVRO_MP4Play_Play(p, g_window); }, -1, 0},
    {"PlaySound", [](uint32_t p) { return TAVRO_MP4Play_PlaySound(p); }, -1, 0},
    {"CloseFile", [](uint32_t p) { return TAVRO_MP4Play_CloseFile(p); }, -1, 0},
};

void SoundThreadScenario(const Reentry &r) {
  RunBounded([&] {
    Display display;
    g_window = display.window();
    Prepare(r, 10);
    std::string failures;
    for (int round = 0; round < 20; ++round) {
      if (TAVRO_MP4Play_OpenFile(kPort, g_file.c_str()) != 1) failures += "OpenFile failed\n";
      TAVRO_MP4Play_SetDecCallBack(kPort, OnDecode);  // Stop ends the mode: set for each round
      TAVRO_MP4Play_Play(kPort, g_window);
      TAVRO_MP4Play_PlaySoundShare(kPort);
      usleep(30000);
      TAVRO_MP4Play_Stop(kPort);
    }
    g_reentry = nullptr;
    TAVRO_MP4Play_CloseFile(kPort);
    if (g_calls == 0) failures += "the callback never ran\n";
    if (g_wrong || g_wrong_error) failures += Counts();
    return failures;
  });
}

TEST(CallbackReentryDeathTest, SoundThreadCallbackCallsAnExportOfItsPortWhileTheCallerStopsIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  g_file = Recording("reentry_sound", 20000);
  for (const Reentry &r : kFromSoundThread) {
    SCOPED_TRACE(r.name);
    EXPECT_EXIT(SoundThreadScenario(r), testing::ExitedWithCode(0), NoSanitizerReport());
  }
}

// A display callback as slow as the caller's code makes it does not hold up
// the caller: Play, FastBack and InitDDraw on the port come back while the
// play thread is inside the callback, instead of waiting for a gap in the
// thread's use of the picture surface (which a thread that shows one
// picture after another may never leave). The callback here is held until
// the test lets it go (or 20 s have passed).
std::mutex g_gate_lock;
std::condition_variable g_gate;
bool g_gate_open = true, g_in_callback = false;

void TAVRO_CALL HeldDisplay(int32_t, uint8_t *, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
  std::unique_lock<std::mutex> lock(g_gate_lock);
  g_in_callback = true;
  g_gate.notify_all();
  g_gate.wait_for(lock, std::chrono::seconds(20), [] { return g_gate_open; });
  g_in_callback = false;
}

void SetGate(bool open) {
  {
    std::lock_guard<std::mutex> lock(g_gate_lock);
    g_gate_open = open;
  }
  g_gate.notify_all();
}

class BusyCallbackTest : public XServerTest {
 protected:
  void TearDown() override {
    SetGate(true);
    TAVRO_MP4Play_Stop(kPort);
    TAVRO_MP4Play_CloseFile(kPort);
    TAVRO_MP4Play_SetDisplayCallBack(kPort, nullptr);
    XServerTest::TearDown();
  }
};

TEST_F(BusyCallbackTest, CallerDoesNotWaitForTheDisplayCallback) {
  g_file = Recording("busy_callback", 60000);
  const uint32_t window = x().CreateWindow(0, 0, 176, 144);
  ASSERT_NE(window, 0u);
  ASSERT_EQ(TAVRO_MP4Play_OpenFile(kPort, g_file.c_str()), 1);
  TAVRO_MP4Play_SetDisplayCallBack(kPort, HeldDisplay);
  struct Call {
    const char *name;
    std::function<void()> run;
  };
  const Call calls[] = {
      {"Play", [&] { TAVRO_MP4Play_Play(kPort, window); }},
      {"FastBack", [&] { TAVRO_MP4Play_FastBack(kPort, window, 0, nullptr); }},
      {"InitDDraw", [&] { TAVRO_MP4Play_InitDDraw(window); }},
  };
  for (const Call &c : calls) {
    SCOPED_TRACE(c.name);
    SetGate(false);
    ASSERT_EQ(TAVRO_MP4Play_Play(kPort, window), 1);
    {
      std::unique_lock<std::mutex> lock(g_gate_lock);
      ASSERT_TRUE(g_gate.wait_for(lock, std::chrono::seconds(10), [] { return g_in_callback; }))
          << "the display callback never ran";
    }
    std::atomic<bool> back{false};
    std::thread caller([&] {
      c.run();
      back = true;
    });
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (!back && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(back.load()) << "waited for the display callback";
    SetGate(true);
    caller.join();
  }
}

}  // namespace
}  // namespace tavro::test

// Unloading the library while its ports still play: a child process loads
// the shared library, plays one writer's recording on 8 ports (four in
// decode-callback mode, four into windows of the private X server), and
// then unloads it without stopping anything, by dlclose or by exiting. The
// unload must stop every port itself: the child ends within a generous
// bound, no thread of the library is left once the unload has run, and in
// the sanitizer builds nothing it allocated is left behind (the leak check
// runs when the child exits).
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "audio/sound_test_env.h"
#include "support/temp_file.h"
#include "support/x_server_test.h"
#include "tavro_mp4play.h"
#include "writer/synthetic_recording.h"

namespace tavro::test {
namespace {

constexpr int kPorts = 8;
constexpr int kWindowPorts = 4;  // ports 4..7 play into windows, 0..3 decode only

// Generous bounds: the suite runs in parallel and under the sanitizers.
constexpr auto kFramesWait = std::chrono::seconds(60);
constexpr auto kChildWait = std::chrono::seconds(120);

// What the child reports as its exit status.
enum ChildResult : int {
  kClean = 0,
  kNotLoaded = 10,
  kExportMissing,
  kOpenFailed,
  kPlayFailed,
  kNoFrames,
  kNoPlayThreads,
  kStillLoaded,
  kThreadsLeft,
};

const char *Describe(int code) {
  switch (code) {
    case kNotLoaded: return "the library did not load";
    case kExportMissing: return "an export was not found";
    case kOpenFailed: return "OpenFile failed";
    case kPlayFailed: return "Play failed";
    case kNoFrames: return "a port delivered no frame";
    case kNoPlayThreads: return "fewer threads than playing ports while playing";
    case kStillLoaded: return "the library stayed loaded after dlclose";
    case kThreadsLeft: return "a thread of the library outlived the unload";
    default: return "unexpected exit status (a sanitizer's report, printed above?)";
  }
}

int ThreadCount() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/task")) {
    while (const dirent *e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

const std::string kLibrary = std::string(TAVRO_BINARY_DIR) + "/libtavro_mp4play.so";

std::array<std::atomic<int>, kPorts> g_frames{};
int g_threads_before = 0;

void TAVRO_CALL OnDecoded(int32_t port, const uint8_t *, int32_t, const TavroDecFrameInfo *info,
                          int32_t, int32_t) {
  if (port >= 0 && port < kPorts && info && info->nType == TAVRO_DECTYPE_VIDEO) ++g_frames[port];
}
void TAVRO_CALL OnShown(int32_t port, uint8_t *, int32_t, int32_t, int32_t, int32_t, int32_t,
                        int32_t) {
  if (port >= 0 && port < kPorts) ++g_frames[port];
}

// Runs at exit after the library's own static destructors (it was
// registered before the library was loaded): the unload has run by then.
void CheckNoThreadLeftAtExit() {
  if (ThreadCount() != g_threads_before) _exit(kThreadsLeft);
}

enum class Unload { kDlclose, kExit };

template <typename Fn>
Fn Find(void *lib, const char *name) {
  return reinterpret_cast<Fn>(dlsym(lib, name));
}

// The child's whole life; its result is the exit status.
int PlayAndUnload(Unload how, const std::string &recording, const uint32_t *windows) {
  // A thread started and ended first: a helper thread that a sanitizer
  // starts along with the process's first thread then runs already, and is
  // counted among those before the library.
  std::thread([] {}).join();
  g_threads_before = ThreadCount();
  if (how == Unload::kExit) std::atexit(CheckNoThreadLeftAtExit);
  void *lib = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) return kNotLoaded;
  auto open_file = Find<decltype(&TAVRO_MP4Play_OpenFile)>(lib, "TAVRO_MP4Play_OpenFile");
  auto play = Find<decltype(&TAVRO_MP4Play_Play)>(lib, "TAVRO_MP4Play_Play");
  auto set_dec = Find<decltype(&TAVRO_MP4Play_SetDecCallBack)>(lib, "TAVRO_MP4Play_SetDecCallBack");
  auto set_display =
      Find<decltype(&TAVRO_MP4Play_SetDisplayCallBack)>(lib, "TAVRO_MP4Play_SetDisplayCallBack");
  if (!open_file || !play || !set_dec || !set_display) return kExportMissing;

  for (uint32_t port = 0; port < kPorts; ++port) {
    if (open_file(port, recording.c_str()) != 1) return kOpenFailed;
    const bool windowed = port >= kPorts - kWindowPorts;
    if (windowed)
      set_display(port, OnShown);
    else
      set_dec(port, OnDecoded);
    if (play(port, windowed ? windows[port - (kPorts - kWindowPorts)] : 0) != 1) return kPlayFailed;
  }
  const auto deadline = std::chrono::steady_clock::now() + kFramesWait;
  for (int port = 0; port < kPorts; ++port)
    while (g_frames[port].load() == 0) {
      if (std::chrono::steady_clock::now() > deadline) return kNoFrames;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  if (ThreadCount() < g_threads_before + kPorts) return kNoPlayThreads;

  if (how == Unload::kExit) return kClean;  // exit() unloads the library, still playing
  dlclose(lib);
  if (void *again = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
    dlclose(again);
    return kStillLoaded;
  }
  return ThreadCount() == g_threads_before ? kClean : kThreadsLeft;
}

class LibraryUnload : public XServerTest, public testing::WithParamInterface<Unload> {};

TEST_P(LibraryUnload, WhilePortsPlayEndsEveryThreadAndLeavesNothing) {
  // A recording of 4 s at 25 fps: it is still being played, or waiting at
  // its end, when the unload comes.
  TempFile recording("tavro-unload", ".rec");
  writer::SynthOptions o;
  o.width = 176;
  o.height = 144;
  o.frames = 100;
  o.gop = 25;
  std::string error;
  ASSERT_TRUE(writer::SynthesizeRecordingFile(o, recording.str(), &error)) << error;

  uint32_t windows[kWindowPorts];
  for (int i = 0; i < kWindowPorts; ++i) {
    windows[i] = x().CreateWindow(200 * i, 0, 176, 144);
    ASSERT_NE(windows[i], 0u);
  }
  // Sound buffers are made on SDL's disk output, so its thread is among
  // those the unload has to end.
  DiskCapture capture;

  const auto started = std::chrono::steady_clock::now();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) std::exit(PlayAndUnload(GetParam(), recording.str(), windows));

  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(child, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() - started < kChildWait)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the child did not end within " << kChildWait.count() << " s";
  }
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), kClean) << Describe(WEXITSTATUS(status));
  for (uint32_t w : windows) x().DestroyWindow(w);
}

INSTANTIATE_TEST_SUITE_P(ByHow, LibraryUnload, testing::Values(Unload::kDlclose, Unload::kExit),
                         [](const testing::TestParamInfo<Unload> &info) {
                           return info.param == Unload::kDlclose ? std::string("Dlclose")
                                                                 : std::string("Exit");
                         });

}  // namespace
}  // namespace tavro::test

// Seek and step on a paused port, against a general-purpose player. A
// recording of the test pattern (key frames every 25 frames) is opened,
// played and paused in a window of its size on a private Xvfb; then 40
// times each:
//   exact seek  SetCurrentFrameNum to a frame 5 to 20 after a key frame,
//               timed from the call to the display callback of that frame
//   step back   OneByOneBack from such a frame, timed the same way
// and the same recording, copied into MP4 by tavro-mux export, in mpv
// (--vo=x11, no hardware decoding, paused), timed over its JSON IPC from
// the command (seek T absolute+exact; frame-back-step) to its
// playback-restart event. Sizes 704 x 576 and 1920 x 1080. The label gives
// p50 and p99 in ms.
//
//   bench_paused_seek            (needs mpv for the mpv rows)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_x.h"
#include "tavro_mp4play.h"
#include "writer/synthetic_recording.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kPort = 7;
// Samples per row. With 40 of them, Percentile reports the largest sample as p99.
constexpr int kTimes = 40;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Nearest-rank percentile on a sorted copy, -1 when there are no samples. For 40 samples p50 is
// index 20; p99 gives 39.6, cut to index 39. The clamp to size - 1 keeps p = 100 inside the
// vector.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p / 100 * double(v.size())))];
}

// Constructed on the first call and kept until the process ends, so all rows share one X server.
bench::PrivateXvfb &Server() {
  static bench::PrivateXvfb server("2048x1200x24");
  return server;
}

// Finds a tool one directory above the benchmark's own: /b/bench/bench_paused_seek gives
// /b/<name>. readlink adds no terminator, hence the byte held back in the buffer and the explicit
// zero. Empty when the link cannot be read.
std::string ToolPath(const char *name) {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "";
  exe[n] = 0;
  return (std::filesystem::path(exe).parent_path().parent_path() / name).string();
}

// One recording a size, 10 s, and its MP4 copy, made once.
struct Files {
  std::string rec, mp4;
};
const Files &FilesFor(int width) {
  static Files small, large;
  Files &f = width == 704 ? small : large;
  // A non-empty rec marks the pair as made, so a failed recording is tried again on the next call,
  // but a failed export is not: mp4 then stays empty and just the mpv rows are skipped.
  if (!f.rec.empty()) return f;
  const auto dir = std::filesystem::temp_directory_path();
  f.rec = (dir / ("bench_paused_seek_" + std::to_string(width) + ".rec")).string();
  f.mp4 = (dir / ("bench_paused_seek_" + std::to_string(width) + ".mp4")).string();
  tavro::writer::SynthOptions o;
  o.width = width;
  o.height = width == 704 ? 576 : 1080;
  o.duration_ms = 10000;
  o.stream_type = tavro::kStreamVideo;
  o.audio = tavro::writer::AudioCodec::None;
  if (!tavro::writer::SynthesizeRecordingFile(o, f.rec)) f.rec.clear();
  const std::string cmd = "'" + ToolPath("tavro-mux") + "' export '" + f.rec + "' -o '" + f.mp4 + "' >/dev/null 2>&1";
  // With no recording the export is not run at all; either failure leaves mp4 empty, which BM_Mpv
  // checks.
  if (f.rec.empty() || std::system(cmd.c_str()) != 0) f.mp4.clear();
  return f;
}

// Targets: 5 to 20 frames after a key frame, spread over the recording.
std::vector<uint32_t> Targets() {
  std::vector<uint32_t> t;
  // The fixed seed gives every row, of the library and of mpv, the same targets in the same order.
  uint32_t lcg = 777;
  for (int i = 0; i < kTimes; ++i) {
    lcg = lcg * 1103515245u + 12345u;
    // Key frame 25 to 200, plus an offset of 5 to 20, so targets lie between 30 and 220 and target
    // + 1 still fits in 10 s at 25 fps. The first is 125 + 5 + 9 = 139.
    t.push_back(25 * (1 + (lcg >> 16) % 8) + 5 + (lcg >> 8) % 16);
  }
  return t;
}

// Guards g_shown and g_count, which OnDisplay writes and the benchmark thread reads.
std::mutex g_m;
std::condition_variable g_cv;
// The initial value matches no target, so nothing counts as shown before the first callback.
uint32_t g_shown = ~0u;
uint64_t g_count = 0;

void TAVRO_CALL OnDisplay(int32_t port, uint8_t *, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
  // The callback's arguments do not include the frame number, so the port is asked for it, before
  // g_m is taken so that the lock is not held across a library call.
  const uint32_t n = TAVRO_MP4Play_GetCurrentFrameNum(static_cast<uint32_t>(port));
  {
    std::lock_guard<std::mutex> lock(g_m);
    g_shown = n;
    ++g_count;
  }
  g_cv.notify_all();
}

// Waits for a display callback, after `since` callbacks, showing frame n.
bool WaitShown(uint64_t since, uint32_t n) {
  std::unique_lock<std::mutex> lock(g_m);
  // The count must have moved past `since`, otherwise an earlier display of the same frame would
  // satisfy the wait at once. Callers therefore read `since` before they give the command.
  return g_cv.wait_for(lock, std::chrono::seconds(10), [&] { return g_count > since && g_shown == n; });
}

// Passed as the second benchmark argument and cast back in both benchmarks.
enum Op { kExactSeek, kStepBack };

void BM_Library(benchmark::State &state) {
  if (!Server().ok()) return state.SkipWithError("no Xvfb");
  const int width = static_cast<int>(state.range(0));
  const Op op = static_cast<Op>(state.range(1));
  const Files &files = FilesFor(width);
  if (files.rec.empty()) return state.SkipWithError("cannot make the recording");
  bench::Client client;
  const uint32_t window = client.Window(0, 0, width, width == 704 ? 576 : 1080);
  std::vector<double> ms;
  for (auto _ : state) {
    if (TAVRO_MP4Play_OpenFile(kPort, files.rec.c_str()) != 1) return state.SkipWithError("OpenFile failed");
    TAVRO_MP4Play_SetDisplayCallBack(kPort, OnDisplay);
    TAVRO_MP4Play_Play(kPort, window);
    TAVRO_MP4Play_Pause(kPort, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (uint32_t target : Targets()) {
      // For a step back, stand on the frame after the one to show.
      uint64_t since;
      // For target 139, frame 140 is shown first, so that one step back must display 139. This
      // go-to is waited for outside the timed part.
      if (op == kStepBack) {
        { std::lock_guard<std::mutex> lock(g_m); since = g_count; }
        TAVRO_MP4Play_SetCurrentFrameNum(kPort, target + 1);
        if (!WaitShown(since, target + 1)) return state.SkipWithError("the go-to was not shown");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(15));  // inside the pause sleep
      { std::lock_guard<std::mutex> lock(g_m); since = g_count; }
      const Clock::time_point t = Clock::now();
      if (op == kExactSeek)
        TAVRO_MP4Play_SetCurrentFrameNum(kPort, target);
      else
        TAVRO_MP4Play_OneByOneBack(kPort);
      if (!WaitShown(since, target)) return state.SkipWithError("the picture was not shown");
      // The time runs until this thread has woken from the wait, so it includes the hand-over from
      // the callback.
      ms.push_back(Ms(Clock::now() - t));
    }
    TAVRO_MP4Play_Stop(kPort);
    TAVRO_MP4Play_SetDisplayCallBack(kPort, nullptr);
    TAVRO_MP4Play_CloseFile(kPort);
  }
  char label[120];
  std::snprintf(label, sizeof label, "%zu: p50 %.2f ms, p99 %.2f ms", ms.size(), Percentile(ms, 50), Percentile(ms, 99));
  state.SetLabel(label);
  state.counters["p50_ms"] = Percentile(ms, 50);
  state.counters["p99_ms"] = Percentile(ms, 99);
  client.Destroy(window);
}
// One iteration, because the loop body takes all 40 samples itself. The time the library prints
// covers opening and sleeps too; the figures to read are in the label and counters.
BENCHMARK(BM_Library)->ArgNames({"width", "op"})->Args({704, kExactSeek})->Args({704, kStepBack})
    ->Args({1920, kExactSeek})->Args({1920, kStepBack})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// ---- mpv -------------------------------------------------------------------

class Ipc {
 public:
  // The player creates its socket some time after it starts, so connecting is retried up to 200
  // times, 50 ms apart, about 10 s. Each try uses a new socket; if none connects, fd_ stays -1 and
  // ok() is false.
  explicit Ipc(const std::string &path) {
    for (int i = 0; i < 200 && fd_ < 0; ++i) {
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
      if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
        fd_ = fd;
        break;
      }
      close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~Ipc() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // The newline ends the command; mpv's IPC reads one JSON object per line.
  void Send(const std::string &line) {
    const std::string l = line + "\n";
    (void)!write(fd_, l.data(), l.size());
  }
  // Reads lines until one holds `what`; false after 10 s.
  bool WaitFor(const std::string &what) {
    const Clock::time_point end = Clock::now() + std::chrono::seconds(10);
    for (;;) {
      // Lines already buffered are used before the socket is read again. Lines that do not match
      // are dropped, and an incomplete last line stays in buf_ until the rest arrives.
      const size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        const std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        // A plain substring test, not JSON parsing, so any line containing the text counts.
        if (line.find(what) != std::string::npos) return true;
        continue;
      }
      if (Clock::now() > end) return false;
      char chunk[4096];
      const ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }
  // Discards everything received so far, so that a playback-restart from an earlier command cannot
  // end the next wait. Non-blocking mode lets the loop stop when the socket is empty; blocking
  // mode is then restored, as WaitFor relies on it.
  void Drain() {
    fcntl(fd_, F_SETFL, O_NONBLOCK);
    char chunk[4096];
    while (read(fd_, chunk, sizeof chunk) > 0) {
    }
    fcntl(fd_, F_SETFL, 0);
    buf_.clear();
  }

 private:
  int fd_ = -1;
  std::string buf_;
};

void BM_Mpv(benchmark::State &state) {
  if (!Server().ok()) return state.SkipWithError("no Xvfb");
  if (access("/usr/bin/mpv", X_OK) != 0) return state.SkipWithError("no mpv");
  const int width = static_cast<int>(state.range(0));
  const Op op = static_cast<Op>(state.range(1));
  const Files &files = FilesFor(width);
  if (files.mp4.empty()) return state.SkipWithError("cannot make the MP4");
  const std::string sock = (std::filesystem::temp_directory_path() / "bench_paused_seek_mpv.sock").string();
  // Clears a socket file left by an earlier run, since the path is the same each time.
  std::filesystem::remove(sock);
  std::vector<double> ms;
  for (auto _ : state) {
    const pid_t pid = fork();
    if (pid == 0) {
      // Survives the exec, so the player does not outlive a benchmark that dies.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      const std::string ipc = "--input-ipc-server=" + sock;
      execl("/usr/bin/mpv", "mpv", "--no-config", "--vo=x11", "--hwdec=no", "--no-audio", "--pause",
            "--keep-open=yes", "--hr-seek=yes", "--geometry=0:0", ipc.c_str(), files.mp4.c_str(),
            static_cast<char *>(nullptr));
      // Reached only if execl failed; _exit keeps the forked copy from running the parent's exit
      // handlers.
      _exit(127);
    }
    {
      // The inner scope closes the socket before the player is killed.
      Ipc ipc(sock);
      if (!ipc.ok()) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return state.SkipWithError("mpv did not answer");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // opened and shown
      for (uint32_t target : Targets()) {
        char cmd[160];
        if (op == kStepBack) {
          // 0.04 s a frame at 25 fps, plus 1 ms to fall just past the frame's start: target 139
          // seeks to 140 * 0.04 + 0.001 = 5.601 s.
          std::snprintf(cmd, sizeof cmd, R"({"command":["seek", %.3f, "absolute+exact"]})", (target + 1) * 0.04 + 0.001);
          ipc.Drain();
          ipc.Send(cmd);
          if (!ipc.WaitFor("playback-restart")) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        // Drops events that the positioning seek produced after its playback-restart.
        ipc.Drain();
        if (op == kExactSeek)
          std::snprintf(cmd, sizeof cmd, R"({"command":["seek", %.3f, "absolute+exact"]})", target * 0.04 + 0.001);
        else
          std::snprintf(cmd, sizeof cmd, R"({"command":["frame-back-step"]})");
        const Clock::time_point t = Clock::now();
        ipc.Send(cmd);
        // A failed wait ends the sampling early; the count at the start of the label shows how
        // many samples remain.
        if (!ipc.WaitFor("playback-restart")) break;
        ms.push_back(Ms(Clock::now() - t));
      }
      ipc.Send(R"({"command":["quit"]})");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // After 300 ms to quit by itself the player is killed if still there. Until waitpid reaps it
    // the pid cannot be reused, so the signal cannot reach another process.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  char label[120];
  std::snprintf(label, sizeof label, "%zu: p50 %.2f ms, p99 %.2f ms", ms.size(), Percentile(ms, 50), Percentile(ms, 99));
  state.SetLabel(label);
  state.counters["p50_ms"] = Percentile(ms, 50);
  state.counters["p99_ms"] = Percentile(ms, 99);
}
// The same arguments as BM_Library, so the rows pair up one to one.
BENCHMARK(BM_Mpv)->ArgNames({"width", "op"})->Args({704, kExactSeek})->Args({704, kStepBack})
    ->Args({1920, kExactSeek})->Args({1920, kStepBack})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

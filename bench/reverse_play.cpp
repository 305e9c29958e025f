// Backward play at full rate of a 1920 x 1080, 25 fps recording with 25-
// and 250-frame groups, 60 s from its last picture at level 0, against
// forward play of the same 60 s. For each: pictures late (more than 20 ms
// after the one before it was shown plus the interval; goal 0 backward),
// the process's CPU time (goal: backward at most 1.2 x forward), the
// memory the backward play held in pictures (goal: within the bound of two
// groups or 256 MiB) and the resident memory it added. Pictures are timed
// in the display callback of a port playing into a window of a private
// Xvfb.
//
//   bench_reverse_play
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_args.h"
#include "bench_x.h"
#include "engine/reverse_play.h"
#include "file/format.h"
#include "tavro_mp4play.h"
#include "writer/synthetic_recording.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kPort = 9;
constexpr uint32_t kFrames = 1500;  // 60 s
constexpr uint32_t kShown = 1500;
std::string g_recording[2];  // 25- and 250-frame groups

std::vector<Clock::time_point> g_shown(kShown + 64);
std::atomic<uint32_t> g_count{0};

void TAVRO_CALL OnDisplay(int32_t, uint8_t *, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
  const uint32_t n = g_count.load();
  if (n < g_shown.size()) {
    g_shown[n] = Clock::now();
    g_count.store(n + 1);
  }
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * size_t(sysconf(_SC_PAGESIZE));
}

void BM_Play(benchmark::State &state) {
  static bench::PrivateXvfb server("1920x1080x24");
  if (!server.ok()) return state.SkipWithError("no Xvfb");
  const bool backward = state.range(0) == 1;
  const int gop = static_cast<int>(state.range(1));
  const std::string &path = g_recording[gop == 25 ? 0 : 1];
  bench::Client client;
  const uint32_t window = client.Window(0, 0, 1920, 1080);
  if (TAVRO_MP4Play_OpenFile(kPort, path.c_str()) != 1) return state.SkipWithError("OpenFile");
  uint32_t late = 0;
  double cpu = 0, worst_ms = 0;
  size_t rss_added = 0;
  for (auto _ : state) {
    g_count = 0;
    tavro::ResetReversePeak();
    TAVRO_MP4Play_SetDisplayCallBack(kPort, &OnDisplay);
    if (backward) TAVRO_MP4Play_SetPlayDirection(kPort, -1);
    const size_t rss0 = ResidentBytes();
    size_t rss_max = rss0;
    const double cpu0 = CpuSeconds();
    TAVRO_MP4Play_Play(kPort, window);
    const Clock::time_point give_up = Clock::now() + std::chrono::seconds(240);
    while (g_count.load() < kShown && Clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      rss_max = std::max(rss_max, ResidentBytes());
    }
    cpu = CpuSeconds() - cpu0;
    TAVRO_MP4Play_Stop(kPort);
    TAVRO_MP4Play_SetDisplayCallBack(kPort, nullptr);
    rss_added = rss_max - rss0;
    const uint32_t n = std::min<uint32_t>(g_count.load(), kShown);
    if (n < kShown) return state.SkipWithError("too few pictures");
    // From the second picture: the first waits for the first group's decode.
    for (uint32_t i = 2; i < n; ++i) {
      const double gap = std::chrono::duration<double, std::milli>(g_shown[i] - g_shown[i - 1]).count();
      worst_ms = std::max(worst_ms, gap - 40);
      if (gap > 40 + 20) ++late;
    }
  }
  state.counters["late"] = late;
  state.counters["cpu_s"] = cpu;
  state.counters["worst_late_ms"] = worst_ms;
  state.counters["held_MiB"] = double(tavro::ReversePeakBytes()) / (1 << 20);
  state.counters["rss_added_MiB"] = double(rss_added) / (1 << 20);
  char label[160];
  std::snprintf(label, sizeof label, "%s, %d-frame groups: %u late, CPU %.1f s, held %.0f MiB, RSS +%.0f MiB",
                backward ? "backward" : "forward", gop, late, cpu,
                double(tavro::ReversePeakBytes()) / (1 << 20), double(rss_added) / (1 << 20));
  state.SetLabel(label);
  TAVRO_MP4Play_CloseFile(kPort);
  client.Destroy(window);
}
BENCHMARK(BM_Play)
    ->ArgNames({"backward", "gop"})
    ->Args({0, 25})->Args({1, 25})->Args({0, 250})->Args({1, 250})
    ->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  bench::BenchmarkArgs(argc, argv, "", 0);
  for (int i = 0; i < 2; ++i) {
    tavro::writer::SynthOptions o;
    o.width = 1920;
    o.height = 1080;
    o.frames = kFrames;
    o.gop = i == 0 ? 25 : 250;
    o.stream_type = tavro::kStreamVideo;
    o.audio = tavro::writer::AudioCodec::None;
    g_recording[i] = (std::filesystem::temp_directory_path() /
                      ("bench_reverse_play_" + std::to_string(o.gop) + ".rec")).string();
    std::string error;
    if (!tavro::writer::SynthesizeRecordingFile(o, g_recording[i], &error)) {
      std::fprintf(stderr, "cannot make the recording: %s\n", error.c_str());
      return 1;
    }
  }
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const std::string &p : g_recording) std::filesystem::remove(p);
  return 0;
}

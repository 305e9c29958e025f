// Drift: how late the last picture of a long run is shown, against the time
// it is due (the first picture measured plus one interval per picture), at
// levels 0 (60 s), 1, 2, -1 and -2 (20 s each), with each picture due a
// deadline after the one before it (deadline) and with each wait measured
// from the start of its own frame in whole ms, as first built (per_frame).
// The port plays a 352 x 288, 25 fps recording into a window of a private
// Xvfb; pictures are timed in the display callback. Goal: within one frame
// interval at every level.
//
//   bench_pacing_drift
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_args.h"
#include "bench_x.h"
#include "engine/deadline_clock.h"
#include "engine/frame_interval.h"
#include "file/format.h"
#include "tavro_mp4play.h"
#include "writer/synthetic_recording.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kPort = 7;
constexpr uint32_t kSettled = 2;  // from this picture on the level is in force
std::string g_recording;

std::vector<Clock::time_point> g_shown(8000);
std::atomic<uint32_t> g_count{0};

void TAVRO_CALL OnDisplay(int32_t, uint8_t *, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
  const uint32_t n = g_count.load();
  if (n < g_shown.size()) {
    g_shown[n] = Clock::now();
    g_count.store(n + 1);
  }
}

void BM_Drift(benchmark::State &state) {
  static bench::PrivateXvfb server("1024x768x24");
  if (!server.ok()) return state.SkipWithError("no Xvfb");
  const bool deadline = state.range(0) == 1;
  const auto level = static_cast<int32_t>(state.range(1));
  const int64_t seconds = state.range(2);
  const int64_t interval = tavro::ScaleInterval(40, 0, level, tavro::kStreamVideo);
  const uint32_t pictures = kSettled + 1 + static_cast<uint32_t>(seconds * 1000 / interval);
  bench::Client client;
  const uint32_t window = client.Window(0, 0, 352, 288);
  tavro::SetDeadlinePacingEnabled(deadline);
  if (TAVRO_MP4Play_OpenFile(kPort, g_recording.c_str()) != 1) return state.SkipWithError("OpenFile");
  double late_ms = 0;
  for (auto _ : state) {
    g_count = 0;
    TAVRO_MP4Play_SetDisplayCallBack(kPort, &OnDisplay);
    TAVRO_MP4Play_Play(kPort, window);
    TAVRO_MP4Play_SetPlaySpeed(kPort, level);
    const Clock::time_point give_up = Clock::now() + std::chrono::seconds(seconds * 2 + 30);
    while (g_count.load() < pictures && Clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    TAVRO_MP4Play_Stop(kPort);
    TAVRO_MP4Play_SetDisplayCallBack(kPort, nullptr);
    const uint32_t n = g_count.load();
    if (n < pictures) return state.SkipWithError("too few pictures");
    const double span =
        std::chrono::duration<double, std::milli>(g_shown[pictures - 1] - g_shown[kSettled]).count();
    late_ms = span - double(pictures - 1 - kSettled) * double(interval);
  }
  state.counters["last_late_ms"] = late_ms;
  state.counters["interval_ms"] = double(interval);
  char label[96];
  std::snprintf(label, sizeof label, "%s, level %d, %lld s: last picture %+.1f ms", deadline ? "deadline" : "per_frame",
                level, static_cast<long long>(seconds), late_ms);
  state.SetLabel(label);
  TAVRO_MP4Play_CloseFile(kPort);
  client.Destroy(window);
  tavro::SetDeadlinePacingEnabled(true);
}
BENCHMARK(BM_Drift)
    ->ArgNames({"deadline", "level", "seconds"})
    ->Args({0, 0, 60})->Args({1, 0, 60})
    ->Args({0, 1, 20})->Args({1, 1, 20})
    ->Args({0, 2, 20})->Args({1, 2, 20})
    ->Args({0, -1, 20})->Args({1, -1, 20})
    ->Args({0, -2, 20})->Args({1, -2, 20})
    ->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  bench::BenchmarkArgs(argc, argv, "", 0);
  tavro::writer::SynthOptions o;
  o.width = 352;
  o.height = 288;
  o.frames = 5100;  // 20 s at level 2 (4 ms a picture)
  o.stream_type = tavro::kStreamVideo;
  o.audio = tavro::writer::AudioCodec::None;
  g_recording = (std::filesystem::temp_directory_path() / "bench_pacing_drift.rec").string();
  if (!tavro::writer::SynthesizeRecordingFile(o, g_recording)) return 1;
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove(g_recording);
  return 0;
}

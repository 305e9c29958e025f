// Stop latency: TAVRO_MP4Play_Stop on a playing port, 100 times, from the
// call to its return (the play thread has ended). The port plays a 704 x
// 576 recording into a 320 x 240 window of a private Xvfb, at level 0 and
// at level -4 (waits of 640 ms), and an open stream with nothing queued
// (the play thread waits for a frame), and the recording played with no
// window and no decode callback (nothing to show it in: the renderer
// finds no surface every frame). Each Stop comes 40 to 240 ms after
// Play, at a different point of the frame each time. The label gives p50,
// p99 and the largest, in ms; the goal is p99 at most 50 ms.
//
//   bench_stop_latency [RECORDING]
//
// Without a recording it makes one with the recording writer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_args.h"
#include "bench_recording.h"
#include "bench_x.h"
#include "file/format.h"
#include "tavro_mp4play.h"
#include "writer/recording_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kPort = 3;
constexpr int kStops = 100;
std::string g_recording;

enum Source { kFileLevel0, kFileLevelMinus4, kEmptyStream, kFileNoWindow };

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p / 100 * double(v.size())))];
}

void BM_StopLatency(benchmark::State &state) {
  static bench::PrivateXvfb server("1280x1024x24");
  if (!server.ok()) return state.SkipWithError("no Xvfb");
  bench::Client client;
  const uint32_t window = client.Window(0, 0, 320, 240);
  const auto source = static_cast<Source>(state.range(0));
  if (source == kEmptyStream) {
    const tavro::SysHead head = tavro::writer::MakeSysHead(tavro::kStreamVideo);
    TAVRO_MP4Play_SetStreamOpenMode(kPort, 1);
    if (TAVRO_MP4Play_OpenStream(kPort, &head, sizeof head, 500000) != 1)
      return state.SkipWithError("OpenStream failed");
  } else if (TAVRO_MP4Play_OpenFile(kPort, g_recording.c_str()) != 1) {
    return state.SkipWithError("OpenFile failed");
  }
  std::vector<double> ms;
  uint32_t lcg = 12345;
  for (auto _ : state) {
    for (int i = 0; i < kStops; ++i) {
      TAVRO_MP4Play_Play(kPort, source == kFileNoWindow ? 0 : window);
      if (source == kFileLevelMinus4) TAVRO_MP4Play_SetPlaySpeed(kPort, -4);
      lcg = lcg * 1103515245u + 12345u;
      std::this_thread::sleep_for(std::chrono::milliseconds(40 + (lcg >> 16) % 200));
      const Clock::time_point t = Clock::now();
      TAVRO_MP4Play_Stop(kPort);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    }
  }
  char label[128];
  std::snprintf(label, sizeof label, "%zu stops: p50 %.2f ms, p99 %.2f ms, max %.2f ms", ms.size(),
                Percentile(ms, 50), Percentile(ms, 99), Percentile(ms, 100));
  state.SetLabel(label);
  TAVRO_MP4Play_CloseFile(kPort);
  TAVRO_MP4Play_CloseStream(kPort);
  client.Destroy(window);
}
BENCHMARK(BM_StopLatency)
    ->ArgName("file0_fileminus4_emptystream_nowindow")
    ->Arg(kFileLevel0)->Arg(kFileLevelMinus4)->Arg(kEmptyStream)->Arg(kFileNoWindow)
    ->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  const std::vector<std::string> args = bench::BenchmarkArgs(argc, argv, "[RECORDING]", 1);
  bench::BenchRecording recording(args.empty() ? nullptr : args[0].c_str(), "bench_stop_latency", 10);
  if (recording.path().empty()) return 1;
  g_recording = recording.path();
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

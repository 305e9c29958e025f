// Going to a clock time on a 1-hour recording (704 x 576, 25 fps, 25-frame
// groups, 90000 frames) against going to the frame index of the same
// picture: 200 targets spread over the hour, each served on a paused port
// from the call until the play thread has shown the picture. The label
// gives p50 and p99 of each and their ratio (goal: at most 1.05).
//
//   bench_clock_seek
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_args.h"
#include "bench_x.h"
#include "engine/play_port.h"
#include "file/format.h"
#include "tavro_mp4play.h"
#include "writer/recording_writer.h"
#include "writer/synthetic_recording.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kPort = 11;
constexpr uint32_t kFrames = 90000;
constexpr int kTargets = 200;
constexpr uint32_t kStartSecond = 1700000000;
std::string g_recording;

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p / 100 * double(v.size())))];
}

// Waits until the port has served its go-to.
void Served() {
  while (tavro::Port(kPort).bGotoFrameReq.load() != 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

void BM_Seek(benchmark::State &state) {
  static bench::PrivateXvfb server("1024x768x24");
  if (!server.ok()) return state.SkipWithError("no Xvfb");
  bench::Client client;
  const uint32_t window = client.Window(0, 0, 704, 576);
  if (TAVRO_MP4Play_OpenFile(kPort, g_recording.c_str()) != 1) return state.SkipWithError("OpenFile");
  TAVRO_MP4Play_Play(kPort, window);
  TAVRO_MP4Play_Pause(kPort, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::vector<double> by_frame, by_clock;
  uint32_t lcg = 99;
  for (auto _ : state) {
    for (int i = 0; i < kTargets; ++i) {
      lcg = lcg * 1103515245u + 12345u;
      const uint32_t frame = (lcg >> 8) % kFrames;
      const uint64_t us = uint64_t{kStartSecond} * 1000000 + uint64_t{frame} * 40000;
      // Each way in turn, from the same place: the same picture each time.
      for (int way = 0; way < 2; ++way) {
        TAVRO_MP4Play_SetCurrentFrameNum(kPort, (frame + kFrames / 2) % kFrames);
        Served();
        const Clock::time_point t = Clock::now();
        if (way == 0)
          TAVRO_MP4Play_SetCurrentFrameNum(kPort, frame);
        else
          TAVRO_MP4Play_SetPlayedClock(kPort, uint32_t(us / 1000000), uint32_t(us % 1000000));
        Served();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
        (way == 0 ? by_frame : by_clock).push_back(ms);
        if (TAVRO_MP4Play_GetCurrentFrameNum(kPort) != frame) return state.SkipWithError("wrong picture");
      }
    }
  }
  const double f50 = Percentile(by_frame, 50), f99 = Percentile(by_frame, 99);
  const double c50 = Percentile(by_clock, 50), c99 = Percentile(by_clock, 99);
  state.counters["frame_p50_ms"] = f50;
  state.counters["frame_p99_ms"] = f99;
  state.counters["clock_p50_ms"] = c50;
  state.counters["clock_p99_ms"] = c99;
  char label[160];
  std::snprintf(label, sizeof label, "frame p50 %.2f p99 %.2f ms; clock p50 %.2f p99 %.2f ms; x%.3f / x%.3f", f50,
                f99, c50, c99, c50 / f50, c99 / f99);
  state.SetLabel(label);
  TAVRO_MP4Play_Stop(kPort);
  TAVRO_MP4Play_CloseFile(kPort);
  client.Destroy(window);
}
BENCHMARK(BM_Seek)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  bench::BenchmarkArgs(argc, argv, "", 0);
  // One group of the test pattern, written again with the numbers and
  // stamps of each group of the hour (every group starts with a key frame,
  // so the copies decode as the first does).
  tavro::writer::SynthOptions o;
  o.frames = 25;
  o.stream_type = tavro::kStreamVideo;
  o.audio = tavro::writer::AudioCodec::None;
  o.start_second = kStartSecond;
  std::vector<tavro::writer::Frame> group;
  {
    tavro::writer::SyntheticRecording rec(o);
    tavro::writer::Frame f;
    while (rec.next(f)) group.push_back(f);
    if (!rec.ok() || group.size() != 25) return 1;
  }
  g_recording = (std::filesystem::temp_directory_path() / "bench_clock_seek.rec").string();
  {
    tavro::writer::RecordingWriter w(g_recording);
    w.write_sys_head(o.stream_type);
    for (uint32_t i = 0; i < kFrames; ++i) {
      tavro::FrameHead h = group[i % 25].head;
      const uint64_t us = uint64_t{i} * 40000;
      h.nFrameNum = i;
      h.nSecond = kStartSecond + uint32_t(us / 1000000);
      h.nMicrosecond = uint32_t(us % 1000000);
      w.write_frame(h, group[i % 25].payload);
    }
    if (!w.close()) return 1;
  }
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove(g_recording);
  return 0;
}

// Video wall: 64 ports, each playing a 704 x 576, 25 fps recording into a
// window of its own, 160 x 120, 8 x 8 on one private Xvfb, for 60 s.
//
// After a warm-up of 3 s it counts, per port, the frames shown late (more
// than 20 ms after the 40 ms the previous one asked for) and the frames
// dropped (frame numbers that were never shown), takes the spread of the
// frame intervals (p50, p99) over all ports, how far each port fell behind
// its own 25 fps schedule, and the process's CPU time against 64 x the cost
// of the bare work measured first in the same run: read, decode into the
// picture surface, scale and put into a 160 x 120 window, frame after frame
// without pacing; and against the same bare work done by 64 threads of its
// own at 25 fps each, which pays what real-time play costs the work (cold
// caches after every pause) without any of the engine.
//
//   bench_video_wall [RECORDING] [SECONDS]
//
// Without a recording it makes one with the recording writer (the writer's
// test pattern); SECONDS is 60 unless given.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_args.h"
#include "bench_recording.h"
#include "bench_x.h"
#include "codec/video_decoder.h"
#include "engine/play_port.h"
#include "file/mp4_file.h"
#include "tavro_mp4play.h"
#include "video/draw.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPorts = 64, kCols = 8, kW = 160, kH = 120;
constexpr double kFrameMs = 40, kLateMs = 20;
constexpr auto kWarmUp = std::chrono::seconds(3);

std::string g_recording;
int g_seconds = 60;

struct Shown {
  Clock::time_point at;
  uint32_t frame_num;
};
// One log a port, written only by that port's play thread.
std::vector<Shown> g_shown[kPorts];

void TAVRO_CALL OnDisplay(int32_t port, uint8_t *, int32_t, int32_t, int32_t, int32_t, int32_t,
                          int32_t) {
  auto &log = g_shown[port];
  if (log.size() < log.capacity())
    log.push_back({Clock::now(), tavro::Port(static_cast<uint32_t>(port)).videoHead.get().nFrameNum});
}

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// CPU seconds the X server has used (user and system), from /proc.
double ServerCpuSeconds(pid_t pid) {
  std::FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return 0;
  char buf[1024];
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  const char *p = std::strrchr(buf, ')');  // the command may hold spaces
  unsigned long utime = 0, stime = 0;
  if (!p || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
    return 0;
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p / 100 * double(v.size())))];
}

// The bare work for one stream: the reader, the decoder and the renderer
// used directly, a frame at a time, into a 160 x 120 window.
struct BareStream {
  tavro::CMP4File reader;
  tavro::CVideoDecoder decoder;
  tavro::CDraw draw;
  uint32_t window = 0;
  std::vector<uint8_t> frame = std::vector<uint8_t>(tavro::kMaxVideoPayload);
  int shown = 0;  // frames counted by the caller

  bool Open(uint32_t into) {
    if (!reader.Open(g_recording.c_str(), 0)) return false;
    decoder.Create(tavro::kVideoCodecH264);
    draw.Init(into, 704, 576);
    window = into;
    return true;
  }

  // Reads, decodes and shows the next frame; false at the end of the file.
  bool ShowNextFrame() {
    uint32_t w = 704, h = 576, length = 0;
    tavro::FrameHead head{};
    if (!reader.ReadVideoFrame(&w, &h, frame.data(), &length, &head)) return false;
    uint8_t *memory = nullptr;
    if (draw.LockSurface(&memory, window, static_cast<int32_t>(w), static_cast<int32_t>(h))) {
      decoder.Decode(frame.data(), static_cast<int32_t>(length), draw.m_nPicType, memory,
                     draw.m_nPitch, static_cast<int32_t>(w), static_cast<int32_t>(h));
      draw.UnlockSurface();
      const TavroRect dest{0, 0, kW, kH};
      draw.Show(&dest, nullptr);
    }
    return true;
  }

  void Close() {
    draw.ReleaseAll();
    decoder.Destroy();
    reader.Close();
  }
};

// CPU seconds a frame of the bare work, one frame after the other.
double BareCostPerFrame(uint32_t window, int frames) {
  auto stream = std::make_unique<BareStream>();
  if (!stream->Open(window)) return 0;
  int done = 0;
  const double start = CpuSeconds();
  while (done < frames && stream->ShowNextFrame()) ++done;
  const double cost = (CpuSeconds() - start) / std::max(done, 1);
  stream->Close();
  return cost;
}

// The same bare work as 64 threads of its own, each reading, decoding and
// showing its stream at 25 fps against its own clock, with none of the
// engine: what the work costs played in real time. Every frame then
// starts after a 40 ms pause, with caches that other streams have filled
// and perhaps on a core that has gone idle; the hot loop above measures
// the work at full tilt, which no real-time player gets.
double PacedBareCostPerFrame(const std::vector<uint32_t> &windows, int seconds) {
  std::vector<std::unique_ptr<BareStream>> streams;
  for (uint32_t window : windows) {
    streams.push_back(std::make_unique<BareStream>());
    if (!streams.back()->Open(window)) return 0;
  }
  const Clock::time_point begin = Clock::now() + std::chrono::milliseconds(100);
  const Clock::time_point from = begin + std::chrono::seconds(1);
  const Clock::time_point to = from + std::chrono::seconds(seconds);
  std::atomic<bool> measuring{false};
  std::vector<std::thread> threads;
  for (auto &stream : streams) {
    threads.emplace_back([&, s = stream.get()] {
      for (Clock::time_point next = begin; next < to; next += std::chrono::milliseconds(40)) {
        std::this_thread::sleep_until(next);
        if (!s->ShowNextFrame()) break;
        if (measuring.load()) ++s->shown;
      }
    });
  }
  std::this_thread::sleep_until(from);
  measuring = true;
  const double cpu_from = CpuSeconds();
  std::this_thread::sleep_until(to);
  const double cpu = CpuSeconds() - cpu_from;
  measuring = false;
  for (auto &t : threads) t.join();
  int shown = 0;
  for (auto &s : streams) {
    shown += s->shown;
    s->Close();
  }
  return cpu / std::max(shown, 1);
}

void BM_VideoWall(benchmark::State &state) {
  static bench::PrivateXvfb server("1280x1024x24");
  if (!server.ok()) return state.SkipWithError("no Xvfb");
  bench::Client client;
  std::vector<uint32_t> windows;
  for (int i = 0; i < kPorts; ++i)
    windows.push_back(client.Window((i % kCols) * kW, (i / kCols) * kH, kW, kH));

  for (auto _ : state) {
    const double bare = BareCostPerFrame(windows[0], 250);
    const double bare64 = PacedBareCostPerFrame(windows, 10);
    if (bare <= 0 || bare64 <= 0) return state.SkipWithError("cannot read the recording");

    for (int i = 0; i < kPorts; ++i) {
      g_shown[i].clear();
      g_shown[i].reserve(static_cast<size_t>(g_seconds + 10) * 25);
      const auto port = static_cast<uint32_t>(i);
      if (TAVRO_MP4Play_OpenFile(port, g_recording.c_str()) != 1)
        return state.SkipWithError("OpenFile failed");
      TAVRO_MP4Play_SetDisplayCallBack(port, &OnDisplay);
      TAVRO_MP4Play_Play(port, windows[i]);
    }
    std::this_thread::sleep_for(kWarmUp);
    const Clock::time_point from = Clock::now();
    const double cpu_from = CpuSeconds();
    const double server_from = ServerCpuSeconds(server.pid());
    std::this_thread::sleep_for(std::chrono::seconds(g_seconds));
    const Clock::time_point to = Clock::now();
    const double cpu = CpuSeconds() - cpu_from;
    const double server_cpu = ServerCpuSeconds(server.pid()) - server_from;
    for (int i = 0; i < kPorts; ++i) TAVRO_MP4Play_Stop(static_cast<uint32_t>(i));

    int late = 0, dropped = 0, worst_late = 0, worst_dropped = 0;
    size_t shown = 0;
    std::vector<double> intervals, behind;
    for (int i = 0; i < kPorts; ++i) {
      std::vector<Shown> v;
      for (const Shown &s : g_shown[i])
        if (s.at >= from && s.at < to) v.push_back(s);
      shown += v.size();
      int port_late = 0, port_dropped = 0;
      for (size_t k = 1; k < v.size(); ++k) {
        const double ms = std::chrono::duration<double, std::milli>(v[k].at - v[k - 1].at).count();
        intervals.push_back(ms);
        if (ms > kFrameMs + kLateMs) ++port_late;
        port_dropped += static_cast<int>(v[k].frame_num - v[k - 1].frame_num) - 1;
      }
      if (v.size() > 1) {
        const double span = std::chrono::duration<double, std::milli>(v.back().at - v.front().at).count();
        behind.push_back(span - kFrameMs * (v.back().frame_num - v.front().frame_num));
      }
      late += port_late;
      dropped += port_dropped;
      worst_late = std::max(worst_late, port_late);
      worst_dropped = std::max(worst_dropped, port_dropped);
    }
    const double expected_cpu = bare * double(shown);
    state.counters["frames_shown"] = double(shown);
    state.counters["late"] = late;
    state.counters["dropped"] = dropped;
    state.counters["server_ms_per_frame"] = server_cpu * 1000 / double(std::max<size_t>(shown, 1));
    char label[480];
    std::snprintf(label, sizeof label,
                  "%d s after %d s warm-up: late %d (worst port %d), dropped %d (worst port %d); "
                  "interval p50 %.1f ms p99 %.1f ms; behind schedule median %.0f ms max %.0f ms; "
                  "cpu %.2f s vs 64 x bare %.2f s (%.3f ms/frame) = %.2fx; "
                  "vs bare in 64 threads at 25 fps %.2f s (%.3f ms/frame) = %.2fx",
                  g_seconds, static_cast<int>(kWarmUp.count()), late, worst_late, dropped,
                  worst_dropped, Percentile(intervals, 50), Percentile(intervals, 99),
                  Percentile(behind, 50), Percentile(behind, 100), cpu, expected_cpu, bare * 1000,
                  cpu / expected_cpu, bare64 * double(shown), bare64 * 1000,
                  cpu / (bare64 * double(shown)));
    state.SetLabel(label);
    for (int i = 0; i < kPorts; ++i) TAVRO_MP4Play_CloseFile(static_cast<uint32_t>(i));
  }
  for (uint32_t w : windows) client.Destroy(w);
}
BENCHMARK(BM_VideoWall)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  const std::vector<std::string> args = bench::BenchmarkArgs(argc, argv, "[RECORDING [SECONDS]]", 2);
  if (args.size() > 1) g_seconds = std::max(1, std::atoi(args[1].c_str()));
  bench::BenchRecording recording(args.empty() ? nullptr : args[0].c_str(), "bench_video_wall",
                                  static_cast<uint32_t>(g_seconds + 10));
  if (recording.path().empty()) return 1;
  g_recording = recording.path();
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

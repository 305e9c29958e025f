// Sixteen cameras in step: sixteen 704 x 576, 25 fps recordings whose
// first pictures lie up to 7.6 s apart on the recorders' clock (0.507 s
// from one to the next, so their pictures fall at different moments of a
// frame interval), played into 176 x 144 windows, 4 x 4 on a private Xvfb,
// as ONE sync group and, for the CPU figure, as sixteen ports on their own.
//
// Skew: every 50 ms the group's clock is read (GetSyncClock), then the time
// stamp of the picture each member shows (GetPlayedClock); a sample's skew
// is the largest clock - stamp over the members whose recording has begun
// by the clock. Goal: p99 at most one frame interval + 10 ms (50 ms). A
// member showing a picture after the clock (read again after the members)
// is counted as ahead: a fault of the group, not of the sampling.
//
// CPU: the process's user + system time (getrusage) over the same span once
// every member plays, grouped against ungrouped; goal at most 1.05 x. The
// modes run ungrouped, grouped, grouped, ungrouped, so that a machine load
// that changes through the runs weighs on both alike (one order alone was
// seen to swing the figure by 15 %); the ratio is that of the modes' means.
// The pictures shown in that span (display callback) say whether either
// run dropped pictures to get its figure, the process's context switches
// a second whether its threads wake more often.
//
//   bench_sync_group [--seconds N]
//
// N is the measured span of each run, 60 s unless given; each run first
// plays for 10 s so that every member's recording has begun.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_args.h"
#include "bench_x.h"
#include "file/format.h"
#include "tavro_mp4play.h"
#include "writer/synthetic_recording.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMembers = 16, kCols = 4, kW = 176, kH = 144;
constexpr uint32_t kFirstPort = 20;
constexpr int32_t kGroup = 7;
constexpr uint32_t kBaseSecond = 1700000000;
constexpr uint64_t kApartUs = 507000;  // between one member's first picture and the next's
constexpr double kFrameMs = 40, kGoalMs = kFrameMs + 10, kCpuGoal = 1.05;
constexpr auto kSampleEvery = std::chrono::milliseconds(50);
constexpr auto kSettle = std::chrono::seconds(1);   // before the first skew sample
constexpr auto kWarmUp = std::chrono::seconds(10);  // the last member begins 7.6 s in

int g_seconds = 60;
std::string g_recording[kMembers];

uint64_t FirstStampUs(int member) { return uint64_t{kBaseSecond} * 1000000 + kApartUs * uint64_t(member); }

std::atomic<uint32_t> g_shown[kMembers];

void TAVRO_CALL OnDisplay(int32_t port, uint8_t *, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
  const int member = port - int32_t{kFirstPort};
  if (member >= 0 && member < kMembers) g_shown[member].fetch_add(1, std::memory_order_relaxed);
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Context switches of the process (voluntary and not): how often its
// threads slept and woke.
double Switches() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_nvcsw + u.ru_nivcsw);
}

uint32_t ShownSum() {
  uint32_t n = 0;
  for (auto &s : g_shown) n += s.load();
  return n;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p / 100 * double(v.size())))];
}

bool GroupClockUs(uint64_t *us) {
  uint32_t second = 0, microsecond = 0;
  if (!TAVRO_MP4Play_GetSyncClock(kFirstPort, &second, &microsecond)) return false;
  *us = uint64_t{second} * 1000000 + microsecond;
  return true;
}

struct Skew {
  std::vector<double> ms;  // one a sample
  uint32_t no_clock = 0;   // samples without a group clock
  uint32_t ahead = 0;      // member readings after the clock
  double worst_ahead_ms = 0;
  double read_max_ms = 0;  // longest span of one sample's reads
};

// One sample: the clock, the members, the clock again.
void Sample(Skew &skew) {
  uint64_t before = 0, after = 0;
  const Clock::time_point read_from = Clock::now();
  const bool clock = GroupClockUs(&before);
  uint64_t shown[kMembers];
  bool has[kMembers];
  for (int i = 0; i < kMembers; ++i) {
    uint32_t second = 0, microsecond = 0;
    has[i] = TAVRO_MP4Play_GetPlayedClock(kFirstPort + uint32_t(i), &second, &microsecond) == 1;
    shown[i] = uint64_t{second} * 1000000 + microsecond;
  }
  if (!clock) {
    ++skew.no_clock;
    return;
  }
  if (!GroupClockUs(&after)) after = before;
  skew.read_max_ms = std::max(
      skew.read_max_ms, std::chrono::duration<double, std::milli>(Clock::now() - read_from).count());
  double worst = 0;
  bool any = false;
  for (int i = 0; i < kMembers; ++i) {
    if (before < FirstStampUs(i)) continue;  // its recording has not begun
    if (!has[i]) {
      // Begun but nothing shown yet: as far behind as its first picture.
      worst = std::max(worst, double(before - FirstStampUs(i)) / 1000);
      any = true;
      continue;
    }
    // The larger of the clock's two readings: a member ahead of both is.
    if (shown[i] > std::max(before, after)) {
      ++skew.ahead;
      skew.worst_ahead_ms = std::max(skew.worst_ahead_ms, double(shown[i] - after) / 1000);
    }
    worst = std::max(worst, (double(before) - double(shown[i])) / 1000);
    any = true;
  }
  if (any) skew.ms.push_back(worst);
}

struct Run {
  bool done = false;
  double cpu_s = 0;
  uint32_t shown = 0;
  double clock_rate = 0;  // group clock seconds a wall second
  double switches = 0;
};
// Every run of each mode, in the order run: ungrouped, grouped.
std::vector<Run> g_runs[2];
// The skew samples of every grouped run.
Skew g_skew;

void BM_SyncGroup(benchmark::State &state) {
  static bench::PrivateXvfb server("1024x768x24");
  if (!server.ok()) return state.SkipWithError("no Xvfb");
  const bool grouped = state.range(0) == 1;
  bench::Client client;
  std::vector<uint32_t> windows;
  for (int i = 0; i < kMembers; ++i) windows.push_back(client.Window((i % kCols) * kW, (i / kCols) * kH, kW, kH));
  Skew skew;
  Run run;
  for (auto _ : state) {
    for (int i = 0; i < kMembers; ++i) {
      const uint32_t port = kFirstPort + uint32_t(i);
      g_shown[i] = 0;
      if (TAVRO_MP4Play_OpenFile(port, g_recording[i].c_str()) != 1) return state.SkipWithError("OpenFile failed");
      if (grouped && TAVRO_MP4Play_SetSyncGroup(port, kGroup) != 1) return state.SkipWithError("SetSyncGroup failed");
      TAVRO_MP4Play_SetDisplayCallBack(port, &OnDisplay);
    }
    const Clock::time_point begin = Clock::now();
    for (int i = 0; i < kMembers; ++i) TAVRO_MP4Play_Play(kFirstPort + uint32_t(i), windows[size_t(i)]);
    const Clock::time_point from = begin + kWarmUp, to = from + std::chrono::seconds(g_seconds);
    double cpu_from = 0;
    uint32_t shown_from = 0;
    uint64_t clock_from = 0, clock_to = 0;
    bool measuring = false;
    for (Clock::time_point next = begin + kSettle; next < to; next += kSampleEvery) {
      std::this_thread::sleep_until(next);
      if (!measuring && next >= from) {
        measuring = true;
        cpu_from = CpuSeconds();
        run.switches = -Switches();
        shown_from = ShownSum();
        if (grouped) GroupClockUs(&clock_from);
      }
      // The ungrouped run takes the same readings (its members' stamps, no
      // clock to compare them with), so both pay for them.
      Sample(skew);
    }
    std::this_thread::sleep_until(to);
    run.cpu_s = CpuSeconds() - cpu_from;
    run.switches += Switches();
    run.shown = ShownSum() - shown_from;
    if (grouped && GroupClockUs(&clock_to) && clock_from)
      run.clock_rate = double(clock_to - clock_from) / 1e6 / g_seconds;
    for (int i = 0; i < kMembers; ++i) {
      const uint32_t port = kFirstPort + uint32_t(i);
      TAVRO_MP4Play_Stop(port);
      TAVRO_MP4Play_SetDisplayCallBack(port, nullptr);
      TAVRO_MP4Play_CloseFile(port);
      TAVRO_MP4Play_SetSyncGroup(port, 0);
    }
    run.done = true;
  }
  for (uint32_t w : windows) client.Destroy(w);
  g_runs[grouped ? 1 : 0].push_back(run);

  const double per_port_fps = double(run.shown) / kMembers / g_seconds;
  state.counters["cpu_s"] = run.cpu_s;
  state.counters["fps_per_port"] = per_port_fps;
  state.counters["switches_per_s"] = run.switches / g_seconds;
  char label[400];
  if (!grouped) {
    std::snprintf(label, sizeof label, "ungrouped, %d s: CPU %.2f s, %.1f pictures/s a port", g_seconds, run.cpu_s,
                  per_port_fps);
    state.SetLabel(label);
    return;
  }
  if (skew.ms.empty()) return state.SkipWithError("the group's clock never ran");
  const double p50 = Percentile(skew.ms, 50), p99 = Percentile(skew.ms, 99), max = Percentile(skew.ms, 100);
  const auto over = std::count_if(skew.ms.begin(), skew.ms.end(), [](double ms) { return ms > kGoalMs; });
  state.counters["skew_p50_ms"] = p50;
  state.counters["skew_p99_ms"] = p99;
  state.counters["skew_max_ms"] = max;
  state.counters["samples"] = double(skew.ms.size());
  state.counters["ahead"] = skew.ahead;
  std::snprintf(label, sizeof label,
                "grouped, %d s: skew p50 %.1f p99 %.1f max %.1f ms over %zu samples (%ld over %.0f ms, %u without "
                "a clock, %u readings ahead of the clock, worst %.1f ms); CPU %.2f s, %.1f pictures/s a port, "
                "clock %.4f s a second",
                g_seconds, p50, p99, max, skew.ms.size(), long(over), kGoalMs, skew.no_clock, skew.ahead,
                skew.worst_ahead_ms, run.cpu_s, per_port_fps, run.clock_rate);
  state.SetLabel(label);
  g_skew.ms.insert(g_skew.ms.end(), skew.ms.begin(), skew.ms.end());
  g_skew.no_clock += skew.no_clock;
  g_skew.ahead += skew.ahead;
  g_skew.worst_ahead_ms = std::max(g_skew.worst_ahead_ms, skew.worst_ahead_ms);
  g_skew.read_max_ms = std::max(g_skew.read_max_ms, skew.read_max_ms);
}
// Ungrouped, grouped, grouped, ungrouped: a load on the machine that rises
// or falls through the runs weighs on both modes alike.
BENCHMARK(BM_SyncGroup)->ArgName("grouped")->Arg(0)->Arg(1)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void PrintSkew() {
  const Skew &skew = g_skew;
  if (skew.ms.empty()) return;
  const double p99 = Percentile(skew.ms, 99);
  const auto over = std::count_if(skew.ms.begin(), skew.ms.end(), [](double ms) { return ms > kGoalMs; });
  std::printf("\nskew (group clock - picture shown, worst member, every 50 ms from %lld s in, %zu grouped runs):\n"
              "  p50 %.1f ms  p99 %.1f ms  max %.1f ms  (%zu samples, %ld over %.0f ms; one sample's reads took "
              "at most %.2f ms)\n  goal p99 <= %.0f ms: %s\n",
              static_cast<long long>(kSettle.count()), g_runs[1].size(), Percentile(skew.ms, 50), p99,
              Percentile(skew.ms, 100), skew.ms.size(), long(over), kGoalMs, skew.read_max_ms, kGoalMs,
              p99 <= kGoalMs ? "met" : "NOT met");
  if (skew.ahead)
    std::printf("  %u readings showed a picture after the clock (worst %.1f ms): a member ahead of its group\n",
                skew.ahead, skew.worst_ahead_ms);
  if (skew.no_clock) std::printf("  %u samples found no group clock\n", skew.no_clock);
}

void PrintCpu() {
  double cpu[2] = {0, 0}, shown[2] = {0, 0};
  std::string each[2];
  for (int mode = 0; mode < 2; ++mode)
    for (const Run &r : g_runs[mode]) {
      cpu[mode] += r.cpu_s;
      shown[mode] += r.shown;
      char one[32];
      std::snprintf(one, sizeof one, "%s%.2f", each[mode].empty() ? "" : " + ", r.cpu_s);
      each[mode] += one;
    }
  if (g_runs[0].empty() || g_runs[1].empty()) return;
  const double ratio = (cpu[1] / double(g_runs[1].size())) / (cpu[0] / double(g_runs[0].size()));
  const auto fps = [&](int mode) { return shown[mode] / double(g_runs[mode].size()) / kMembers / g_seconds; };
  std::printf("\nCPU over %d s a run, 16 ports (process user + system):\n"
              "  grouped %s s (%.1f pictures/s a port)  ungrouped %s s (%.1f pictures/s a port)\n"
              "  grouped / ungrouped, mean of each: %.3fx   goal <= %.2fx: %s\n",
              g_seconds, each[1].c_str(), fps(1), each[0].c_str(), fps(0), ratio, kCpuGoal,
              ratio <= kCpuGoal ? "met" : "NOT met");
}

bool MakeRecordings() {
  std::vector<std::thread> threads;
  std::atomic<bool> ok{true};
  for (int i = 0; i < kMembers; ++i) {
    g_recording[i] = (std::filesystem::temp_directory_path() /
                      ("bench_sync_group_" + std::to_string(getpid()) + "_" + std::to_string(i) + ".rec")).string();
    threads.emplace_back([i, &ok] {
      tavro::writer::SynthOptions o;
      o.width = 704;
      o.height = 576;
      o.fps = 25;
      o.duration_ms = uint32_t(g_seconds + std::chrono::seconds(kWarmUp).count() + 5) * 1000;
      o.stream_type = tavro::kStreamVideo;
      o.audio = tavro::writer::AudioCodec::None;
      const uint64_t first = FirstStampUs(i);
      o.start_second = uint32_t(first / 1000000);
      o.start_microsecond = uint32_t(first % 1000000);
      std::string error;
      if (!tavro::writer::SynthesizeRecordingFile(o, g_recording[i], &error)) {
        std::fprintf(stderr, "cannot make recording %d: %s\n", i, error.c_str());
        ok = false;
      }
    });
    if (threads.size() == 8) {  // the writer is single-threaded; eight at a time
      for (auto &t : threads) t.join();
      threads.clear();
    }
  }
  for (auto &t : threads) t.join();
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  const char *usage = "[--seconds N]   (N: the measured span, 60 unless given)";
  std::string seconds;
  bench::TakeOption(argc, argv, usage, "--seconds", &seconds);
  bench::BenchmarkArgs(argc, argv, usage, 0);
  if (!seconds.empty()) {
    g_seconds = std::atoi(seconds.c_str());
    if (g_seconds < 1) {
      std::fprintf(stderr, "%s: --seconds takes a whole number of seconds, at least 1\n", argv[0]);
      return 2;
    }
  }
  const bool made = MakeRecordings();
  if (made) {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    benchmark::RunSpecifiedBenchmarks();
    PrintSkew();
    PrintCpu();
  }
  benchmark::Shutdown();
  for (const std::string &p : g_recording) std::filesystem::remove(p);
  return made ? 0 : 1;
}

// Sixty-four ports playing sound at once through PlaySoundShare, in real
// time, for a minute (TAVRO_BENCH_SECONDS to change it): the CPU taken by
// the ports' sound threads, their fill threads and the shared mixer, per
// port, and the underruns (takes that found a port's queue empty) while
// they play. Goals: 0 underruns, under 0.5 % of a core per port.
//
// The recordings carry sound only. Decode-callback mode is the port's, not
// its picture's: with it on, the sound thread hands its sound to the
// callbacks too and nothing would be played. Each port's play thread runs
// beside (finding no picture), but is not counted.
//
// Threads are told apart by when they appeared: the mixer's when the shared
// device opened, the sound and fill threads after PlaySoundShare. CPU time
// per thread is read from /proc/self/task/*/schedstat.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "audio/sound.h"
#include "engine/play_port.h"
#include "platform/kernel.h"
#include "tavro_mp4play.h"
#include "writer/synthetic_recording.h"

namespace {

using namespace tavro;

constexpr uint32_t kPorts = 64;
constexpr TAVRO_HWND kWindow = 0x400001;  // no X server: the sound needs only a window id

std::set<int> Tasks() {
  std::set<int> tids;
  if (DIR *d = opendir("/proc/self/task")) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') tids.insert(std::atoi(e->d_name));
    closedir(d);
  }
  return tids;
}

std::set<int> NewTasks(const std::set<int> &before) {
  std::set<int> out;
  for (int t : Tasks())
    if (!before.count(t)) out.insert(t);
  return out;
}

// CPU time of the threads in ns (threads that ended count no more).
uint64_t CpuNs(const std::set<int> &tids) {
  uint64_t sum = 0;
  for (int t : tids) {
    std::ifstream in("/proc/self/task/" + std::to_string(t) + "/schedstat");
    uint64_t ns = 0;
    if (in >> ns) sum += ns;
  }
  return sum;
}

uint64_t EmptyTakes() {
  uint64_t n = 0;
  for (uint32_t p = 0; p < kPorts; ++p) n += Port(p).sound.m_nEmptyTakes.load();
  return n;
}

uint32_t BenchSeconds() {
  const char *s = std::getenv("TAVRO_BENCH_SECONDS");
  const int v = s ? std::atoi(s) : 0;
  return v > 0 ? static_cast<uint32_t>(v) : 60;
}

void SoundPorts(benchmark::State &state) {
  const auto codec = static_cast<writer::AudioCodec>(state.range(0));
  const uint32_t seconds = BenchSeconds();
  state.SetLabel(std::string(writer::AudioCodecName(codec)));
  unsetenv("DISPLAY");
  if (!std::getenv("SDL_AUDIODRIVER")) {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  }

  writer::SynthOptions o;
  o.stream_type = kStreamAudio;
  o.audio = codec;
  o.tone_hz = 1000;
  o.duration_ms = (seconds + 15) * 1000;
  const std::string path = "/tmp/tavro_bench_sound_" + std::to_string(getpid()) + ".rec";
  std::string error;
  if (!writer::SynthesizeRecordingFile(o, path, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }

  for (auto _ : state) {
    const std::set<int> at_start = Tasks();
    Port(0).sound.Init(kWindow);  // opens the shared device and its output thread
    platform::sleep_ms(200);
    const std::set<int> mixer = NewTasks(at_start);
    for (uint32_t p = 0; p < kPorts; ++p) {
      TAVRO_MP4Play_OpenFile(p, path.c_str());
      TAVRO_MP4Play_Play(p, kWindow);
    }
    platform::sleep_ms(200);
    const std::set<int> before_sound = Tasks();
    for (uint32_t p = 0; p < kPorts; ++p) TAVRO_MP4Play_PlaySoundShare(p);
    platform::sleep_ms(3000);  // every port's first blocks are out
    std::set<int> sound = NewTasks(before_sound);

    const uint64_t cpu0_sound = CpuNs(sound), cpu0_mixer = CpuNs(mixer);
    const uint64_t empty0 = EmptyTakes();
    const uint64_t t0 = platform::Clock::now_ns();
    platform::sleep_ms(seconds * 1000);
    const double wall = double(platform::Clock::now_ns() - t0) / 1e9;
    const double sound_s = double(CpuNs(sound) - cpu0_sound) / 1e9;
    const double mixer_s = double(CpuNs(mixer) - cpu0_mixer) / 1e9;
    const uint64_t underruns = EmptyTakes() - empty0;

    for (uint32_t p = 0; p < kPorts; ++p) TAVRO_MP4Play_CloseFile(p);
    state.SetIterationTime(wall);
    state.counters["threads"] = double(sound.size());
    state.counters["core_pct_per_port"] = (sound_s + mixer_s) / wall / kPorts * 100;
    state.counters["threads_pct_per_port"] = sound_s / wall / kPorts * 100;
    state.counters["mixer_pct"] = mixer_s / wall * 100;
    state.counters["underruns"] = double(underruns);
  }
  for (uint32_t p = 0; p < kPorts; ++p) Port(p).sound.Close();
  ReleaseSharedSoundDevice();
  std::remove(path.c_str());
}

BENCHMARK(SoundPorts)
    ->ArgName("codec")
    ->Arg(static_cast<int>(writer::AudioCodec::G726))
    ->Arg(static_cast<int>(writer::AudioCodec::G711A))
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

// Mixer cost: 64 looping 6400-byte buffers (every port playing) mixed into
// 40 ms of output (320 frames at 8000 Hz), with their notifications. The
// label gives the share of one core, in per cent, that mixing takes while
// the output plays in real time; the goal is under 1 %.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "platform/kernel.h"
#include "platform/sound_device.h"

namespace {

using namespace tavro::platform;

void MixPorts(benchmark::State &state) {
  const auto buffers = static_cast<uint32_t>(state.range(0));
  const auto volume = static_cast<int32_t>(state.range(1));
  SoundDevice *device = SoundDevice::CreateOffline();
  const WaveFormat f{kWaveFormatPcm, 1, 8000, 16000, 2, 16, 0};
  SoundBufferDesc desc;
  desc.flags = kSoundCapsCtrlVolume | kSoundCapsCtrlPositionNotify;
  desc.bufferBytes = 6400;
  desc.format = &f;

  std::vector<SoundBuffer *> playing;
  std::vector<std::unique_ptr<Event>> events;
  for (uint32_t i = 0; i < buffers; ++i) {
    SoundBuffer *b = nullptr;
    if (device->CreateSoundBuffer(desc, &b) != kSoundOk) {
      state.SkipWithError("no buffer");
      return;
    }
    void *p1 = nullptr;
    uint32_t n1 = 0;
    b->Lock(0, 6400, &p1, &n1, nullptr, nullptr, 0);
    auto *s = static_cast<int16_t *>(p1);
    for (uint32_t k = 0; k < n1 / 2; ++k) s[k] = static_cast<int16_t>((k * 37 + i * 101) % 2000 - 1000);
    b->Unlock(p1, n1, nullptr, 0);
    events.push_back(std::make_unique<Event>());
    SoundNotifyPosition positions[10];
    for (uint32_t k = 0; k < 10; ++k) positions[k] = {640 * (k + 1) - 1, events.back().get()};
    b->SetNotificationPositions(10, positions);
    b->SetVolume(volume);
    b->Play(kSoundPlayLooping);
    playing.push_back(b);
  }

  std::vector<int16_t> out(320);
  const std::clock_t cpu_start = std::clock();
  for (auto _ : state) {
    device->Render(out.data(), 320);
    benchmark::DoNotOptimize(out.data());
  }
  // Per cent of one core spent per 40 ms of output. A label, not a counter:
  // the library prints counters below 1 with SI prefixes or, as rates, as
  // times, and this figure is neither.
  const double cpu_s = double(std::clock() - cpu_start) / CLOCKS_PER_SEC;
  char label[64];
  std::snprintf(label, sizeof label, "core %.3f %%",
                100.0 * cpu_s / (0.040 * static_cast<double>(state.iterations())));
  state.SetLabel(label);
  for (SoundBuffer *b : playing) b->Release();
  device->Release();
}

// Buffers × volume: full volume, attenuated, and muted (skipped, cursor
// and notifications only).
BENCHMARK(MixPorts)->ArgNames({"buffers", "volume"})
    ->Args({64, 0})->Args({64, -1667})->Args({64, -10000})->Args({1, 0})
    ->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

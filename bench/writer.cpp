// How fast recordings are made: the synthetic generator at D1 and CIF (the
// H.264 encoder dominates), and the raw writer on its own.
#include <benchmark/benchmark.h>

#include "writer/recording_writer.h"
#include "writer/synthetic_recording.h"

namespace {

using namespace tavro::writer;

void BM_SynthesizeOneSecond(benchmark::State &state) {
  SynthOptions o;
  o.width = static_cast<int>(state.range(0));
  o.height = static_cast<int>(state.range(1));
  o.duration_ms = 1000;
  size_t bytes = 0;
  for (auto _ : state) {
    const std::vector<uint8_t> rec = SynthesizeRecording(o);
    if (rec.empty()) state.SkipWithError("synthesis failed");
    // Overwritten on each pass, so the counter reports the size of one recording, not a sum.
    bytes = rec.size();
    benchmark::DoNotOptimize(rec.data());
  }
  // Each pass counts as 25 frames, and kIsRate divides the total by CPU time: 50 ms a pass gives
  // 500 fps.
  state.counters["video_fps"] = benchmark::Counter(25.0 * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SynthesizeOneSecond)->Args({704, 576})->Args({352, 288})->Unit(benchmark::kMillisecond);

void BM_WriteFramesToMemory(benchmark::State &state) {
  const std::vector<uint8_t> payload(static_cast<size_t>(state.range(0)), 0x5A);
  for (auto _ : state) {
    // A fresh writer each pass keeps the output from piling up across iterations.
    RecordingWriter w;
    w.write_sys_head(3);
    // Ten seconds of frames at 40 ms: i = 30 gets second 1 and microsecond 200000.
    for (uint32_t i = 0; i < 250; ++i)
      w.write_frame(MakeFrameHead(i % 25 ? 0 : 1, i, i / 25, i % 25 * 40000, static_cast<uint32_t>(payload.size())),
                    payload);
    benchmark::DoNotOptimize(w.bytes().data());
  }
  // Counts 36 bytes a frame beyond the payload, but not the system head: 250 x 676 = 169000 for
  // Arg(640).
  state.SetBytesProcessed(state.iterations() * 250 * static_cast<int64_t>(payload.size() + 36));
}
BENCHMARK(BM_WriteFramesToMemory)->Arg(640)->Arg(20000);

}  // namespace

BENCHMARK_MAIN();

// How fast tavro-mux export is. A 1-hour 704 x 576 recording with sound
// (ten synthetic seconds written 360 times over, each copy on its own
// clock) goes to MP4 with AAC by stream copy, measured against FFmpeg's
// own `ffmpeg -c:v copy -c:a aac` from the same elementary streams
// (goal: within 1.1x) and against only reading the recording (goal:
// within 2x). The batch measure exports 64 recordings with one job a core
// and with one job (goal: a speed-up of 0.8 x the cores, up to the disk's
// limit).
//
// Run under nice; the files go to the temporary directory and are removed.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bench_args.h"
#include "writer/batch_export.h"
#include "writer/recording_export.h"
#include "writer/recording_scanner.h"
#include "writer/recording_writer.h"
#include "writer/synthetic_recording.h"

namespace {

namespace fs = std::filesystem;
using namespace tavro;
using namespace tavro::writer;

fs::path Scratch() {
  static const fs::path dir = [] {
    const fs::path d = fs::temp_directory_path() / ("bench_export_" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// `copies` times the ten seconds, each copy `copies`'s clock 10 s on; its
// H.264 and PCM streams beside it when es is set.
bool MakeRecording(const fs::path &path, int width, int height, uint32_t copies, bool es) {
  SynthOptions o;
  o.width = width;
  o.height = height;
  o.duration_ms = 10000;
  std::vector<Frame> block;
  {
    SyntheticRecording synth(o);
    Frame f;
    while (synth.next(f)) block.push_back(f);
    if (!synth.ok()) return false;
  }
  SyntheticRecording header(o);
  RecordingWriter w(path.string());
  w.write_sys_head(header.sys_head());
  std::ofstream video, sound;
  if (es) {
    video.open(path.string() + ".h264", std::ios::binary);
    sound.open(path.string() + ".pcm", std::ios::binary);
  }
  for (uint32_t c = 0; c < copies; ++c) {
    for (Frame f : block) {
      f.head.nSecond += 10 * c;
      if (!IsAudioFrame(f.head)) f.head.nFrameNum += 250 * c;
      w.write_frame(f.head, f.payload);
      if (es)
        (IsAudioFrame(f.head) ? sound : video)
            .write(reinterpret_cast<const char *>(f.payload.data()), static_cast<std::streamsize>(f.payload.size()));
    }
  }
  return w.close();
}

const fs::path &HourRecording() {
  static const fs::path path = [] {
    const fs::path p = Scratch() / "hour.rec";
    return MakeRecording(p, 704, 576, 360, true) ? p : fs::path();
  }();
  return path;
}

void BM_ReadHourRecording(benchmark::State &state) {
  if (HourRecording().empty()) return state.SkipWithError("cannot make the recording");
  for (auto _ : state) {
    RecordingScanner scan(HourRecording().string());
    ScannedFrame f;
    uint64_t bytes = 0;
    while (scan.next(f, true)) bytes += f.payload.size();
    benchmark::DoNotOptimize(bytes);
  }
}

void BM_ExportHourToMp4(benchmark::State &state) {
  if (HourRecording().empty()) return state.SkipWithError("cannot make the recording");
  const std::string out = (Scratch() / "hour.mp4").string();
  ExportOptions options;
  options.format = platform::ContainerFormat::Mp4;
  for (auto _ : state) {
    std::string error;
    if (!ExportRecording(HourRecording().string(), out, options, nullptr, &error)) state.SkipWithError(error.c_str());
  }
  state.counters["bytes"] = static_cast<double>(fs::file_size(out));
}

// The same without the sound: what the copy itself costs, against the read.
void BM_ExportHourToMp4NoSound(benchmark::State &state) {
  if (HourRecording().empty()) return state.SkipWithError("cannot make the recording");
  const std::string out = (Scratch() / "hour_silent.mp4").string();
  ExportOptions options;
  options.format = platform::ContainerFormat::Mp4;
  options.audio = false;
  for (auto _ : state) {
    std::string error;
    if (!ExportRecording(HourRecording().string(), out, options, nullptr, &error)) state.SkipWithError(error.c_str());
  }
}

void BM_FfmpegCopyHourToMp4(benchmark::State &state) {
  if (HourRecording().empty()) return state.SkipWithError("cannot make the recording");
  const std::string rec = HourRecording().string(), out = (Scratch() / "hour_ffmpeg.mp4").string();
  const std::string command = "ffmpeg -nostdin -v error -y -framerate 25 -f h264 -i '" + rec +
                              ".h264' -f s16le -ar 8000 -ac 1 -i '" + rec +
                              ".pcm' -map 0:v -map 1:a -c:v copy -c:a aac -b:a 32k -movflags +faststart '" + out +
                              "'";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg failed");
}

// Every ExportHour measure once: each takes seconds.
BENCHMARK(BM_ReadHourRecording)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ExportHourToMp4)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ExportHourToMp4NoSound)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_FfmpegCopyHourToMp4)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

const std::vector<BatchItem> &Batch() {
  static const std::vector<BatchItem> items = [] {
    std::vector<BatchItem> list;
    const fs::path one = Scratch() / "batch_src.rec";
    // 64 recordings of one minute each at 704 x 576.
    if (!MakeRecording(one, 704, 576, 6, false)) return list;
    for (int i = 0; i < 64; ++i) {
      const fs::path p = Scratch() / "archive" / ("rec" + std::to_string(i) + ".rec");
      fs::create_directories(p.parent_path());
      fs::copy_file(one, p, fs::copy_options::overwrite_existing);
      list.push_back({p.string(), (Scratch() / "out" / ("rec" + std::to_string(i) + ".mp4")).string()});
    }
    fs::create_directories(Scratch() / "out");
    return list;
  }();
  return items;
}

void BM_BatchOf64(benchmark::State &state) {
  if (Batch().empty()) return state.SkipWithError("cannot make the recordings");
  ExportOptions options;
  options.format = platform::ContainerFormat::Mp4;
  const unsigned jobs = state.range(0) ? static_cast<unsigned>(state.range(0)) : std::thread::hardware_concurrency();
  for (auto _ : state) {
    std::vector<BatchOutcome> outcomes;
    RunBatch(Batch(), options, jobs, false, outcomes);
    for (const BatchOutcome &o : outcomes)
      if (!o.ok) state.SkipWithError(o.error.c_str());
  }
  state.counters["jobs"] = jobs;
}
// 0: one job a core.
BENCHMARK(BM_BatchOf64)->Arg(1)->Arg(0)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  bench::BenchmarkArgs(argc, argv, "", 0);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(Scratch(), ignored);
  return 0;
}

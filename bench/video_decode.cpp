// Decoding a camera-sized stream (704 x 576, about 2 Mbit/s, 25 fps) through
// CVideoDecoder::Decode into a YV12 buffer, against the ffmpeg command
// decoding the same elementary stream on one thread to nowhere, in the same
// run. Counters: our frames a second, ffmpeg's, and the ratio.
//
// ffmpeg's rate is taken from the difference of a short and a full run, so
// its start-up does not count against it. Rates are in CPU time (ours: the
// decoding thread's; ffmpeg's: the child's user and system time), which a
// busy machine disturbs less than wall time; the wall-time ratio is shown
// beside it, and our rate without writing the pictures (decode-only code).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_args.h"
#include "codec/video_decoder.h"
#include "writer/synthetic_recording.h"

namespace {

constexpr int kWidth = 704, kHeight = 576;
constexpr uint32_t kFrames = 500;
constexpr uint32_t kShortFrames = 50;

struct Stream {
  std::vector<std::vector<uint8_t>> units;
  std::string path, short_path;  // the elementary stream, whole and its first kShortFrames units
  double mbit_per_s = 0;
};

void WriteUnits(const std::string &path, const std::vector<std::vector<uint8_t>> &units, size_t count) {
  std::ofstream out(path, std::ios::binary);
  for (size_t i = 0; i < count && i < units.size(); ++i)
    out.write(reinterpret_cast<const char *>(units[i].data()), static_cast<std::streamsize>(units[i].size()));
}

bool g_stream_made = false;

const Stream &TheStream() {
  static Stream s = [] {
    g_stream_made = true;
    Stream st;
    tavro::writer::SynthOptions o;
    o.width = kWidth;
    o.height = kHeight;
    o.frames = kFrames;
    o.gop = 25;
    o.crf = 36;  // about 2 Mbit/s for this picture
    o.stream_type = tavro::kStreamVideo;
    o.audio = tavro::writer::AudioCodec::None;
    tavro::writer::SyntheticRecording rec(o);
    tavro::writer::Frame f;
    size_t bytes = 0;
    while (rec.next(f)) {
      bytes += f.payload.size();
      st.units.push_back(f.payload);
    }
    const auto dir = std::filesystem::temp_directory_path();
    const std::string tag = std::to_string(::getpid());
    st.path = (dir / ("bench_video_decode_" + tag + ".h264")).string();
    st.short_path = (dir / ("bench_video_decode_short_" + tag + ".h264")).string();
    WriteUnits(st.path, st.units, st.units.size());
    WriteUnits(st.short_path, st.units, kShortFrames);
    st.mbit_per_s = bytes * 8.0 / (st.units.size() / 25.0) / 1e6;
    return st;
  }();
  return s;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

double ChildrenCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  auto secs = [](const timeval &v) { return static_cast<double>(v.tv_sec) + v.tv_usec / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

struct Timing {
  double wall = -1, cpu = -1;
};

Timing DecodeOurs(const Stream &s, int32_t picture_type = tavro::kPictureYV12) {
  std::vector<uint8_t> yv12(static_cast<size_t>(kWidth) * kHeight * 3 / 2);
  tavro::CVideoDecoder d;
  d.Create(tavro::kVideoCodecH264);
  const double c0 = ThreadCpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  for (const auto &u : s.units) {
    benchmark::DoNotOptimize(d.Decode(u.data(), static_cast<int32_t>(u.size()), picture_type, yv12.data(),
                                      kWidth, kWidth, kHeight));
  }
  benchmark::ClobberMemory();
  const auto t1 = std::chrono::steady_clock::now();
  const double c1 = ThreadCpuSeconds();
  d.Destroy();
  return {Seconds(t0, t1), c1 - c0};
}

Timing RunFfmpeg(const std::string &path) {
  const std::string command =
      "ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -f h264 -i '" + path + "' -f null - >/dev/null 2>&1";
  const double c0 = ChildrenCpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  const int raw = std::system(command.c_str());
  const auto t1 = std::chrono::steady_clock::now();
  const double c1 = ChildrenCpuSeconds();
  if (!WIFEXITED(raw) || WEXITSTATUS(raw) != 0) return {};
  return {Seconds(t0, t1), c1 - c0};
}

void BM_DecodeVersusFfmpeg(benchmark::State &state) {
  const Stream &s = TheStream();
  const double counted = static_cast<double>(s.units.size() - kShortFrames);
  double ours_wall = 0, ours_cpu = 0, ffmpeg_wall_fps = 0, ffmpeg_cpu_fps = 0, decode_only_cpu = 0;
  int runs = 0;
  for (auto _ : state) {
    const Timing ours = DecodeOurs(s);
    decode_only_cpu += DecodeOurs(s, tavro::kPictureDecodeOnly).cpu;
    const Timing full = RunFfmpeg(s.path), part = RunFfmpeg(s.short_path);
    if (full.wall < 0 || part.wall < 0 || full.wall <= part.wall || full.cpu <= part.cpu) {
      state.SkipWithError("the ffmpeg command failed");
      return;
    }
    state.SetIterationTime(ours.wall);
    ours_wall += ours.wall;
    ours_cpu += ours.cpu;
    ffmpeg_wall_fps += counted / (full.wall - part.wall);
    ffmpeg_cpu_fps += counted / (full.cpu - part.cpu);
    ++runs;
  }
  const double frames = runs * static_cast<double>(s.units.size());
  state.counters["ours_fps"] = frames / ours_cpu;
  state.counters["ffmpeg_fps"] = ffmpeg_cpu_fps / runs;
  state.counters["ratio"] = (frames / ours_cpu) / (ffmpeg_cpu_fps / runs);
  state.counters["decode_only_fps"] = frames / decode_only_cpu;
  state.counters["wall_ratio"] = (frames / ours_wall) / (ffmpeg_wall_fps / runs);
  state.counters["mbit_per_s"] = s.mbit_per_s;
}
BENCHMARK(BM_DecodeVersusFfmpeg)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  bench::BenchmarkArgs(argc, argv, "", 0);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_stream_made) {
    std::error_code ignored;
    std::filesystem::remove(TheStream().path, ignored);
    std::filesystem::remove(TheStream().short_path, ignored);
  }
  return 0;
}

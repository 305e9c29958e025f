// Stepping back and seeking on a private Xvfb, body by body as the play
// thread runs them, against the decoder's own cost measured in the same run.
//
//   BM_StepBack/<height>/<cache>: 50 consecutive step backs from frame 90 of
//     a recording with a key frame every 25 frames, at 1920 x 1080 or
//     704 x 576, with the picture cache (1) or decoding from the key frame
//     every time (0, the specified path). step_mean_ms and step_p99_ms run
//     from serving the request (seek, then the step-back body) until the
//     picture has been put into the window; step_cpu_* are the processor
//     time of the same, decode_cpu_ms is one frame's decode (the mean over
//     the recording), decodes_per_step is step_cpu_mean_ms over it.
//     show_cpu_ms is what putting a picture into the window costs by itself
//     (the pause refresh: convert, scale, put), which every step pays on
//     either path; decodes_beyond_show counts the rest of a step in decodes.
//     Processor time keeps the figures apart from whatever else the machine
//     runs; the wall times are the ones a user sees.
//   BM_FirstStepBack: a recorder's long group, 1920 x 1080 with a key frame
//     every 250 frames: paused on frame 249 (a go-to), the first step back
//     (first_step_ms, wall; it decodes the group, on the burst decoder's
//     frame threads with burst:1, on the port's one-thread decoder with
//     burst:0) and the 10 after it (later_step_mean_ms, from the
//     cache), against one_thread_group_ms, the processor time one thread
//     takes to decode the frames 0..248 (what the first step cost when the
//     group was decoded on the port's own decoder).
//   BM_Seek: 100 go-to-time requests to random times of the 1920 x 1080
//     recording, served as the play thread serves them (seek, then the
//     go-to-time body). seek_p50_ms and seek_p99_ms (wall), seek_cpu_* (its
//     processor time), against floor_p50_ms and floor_p99_ms, the decode
//     processor time of the frames from the key frame to the target;
//     ratio_mean is the mean of each seek's processor time over its floor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "codec/burst_decoder.h"
#include "codec/video_decoder.h"
#include "engine/burst_fill.h"
#include "engine/picture_cache.h"
#include "engine/play_buffers.h"
#include "engine/play_port.h"
#include "engine/playback_control.h"
#include "engine/trick_loops.h"
#include "file/mp4_file.h"
#include "bench_x.h"
#include "writer/synthetic_recording.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::Client;
using bench::PrivateXvfb;

PrivateXvfb &Server() {
  static PrivateXvfb server("3840x4320x24");
  return server;
}

constexpr int kGop = 25;
constexpr uint32_t kFrames = 200;
constexpr uint32_t kSteps = 50;
constexpr uint32_t kStepFrom = 90;
constexpr uint32_t kSeeks = 100;
constexpr int kWindowW = 960, kWindowH = 540;
// A recorder's long group: one key frame every 10 s at 25 fps.
constexpr int kLongGop = 250;
constexpr uint32_t kLongGopFrames = 260;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// This thread's processor time in ms: what the work itself costs, whatever
// else the machine runs meanwhile.
double CpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Wall and processor time of one call.
struct Took {
  double wall, cpu;
};
template <typename F>
Took Time(F f) {
  const auto w0 = Clock::now();
  const double c0 = CpuMs();
  f();
  return {Ms(Clock::now() - w0), CpuMs() - c0};
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

double Mean(const std::vector<double> &v) {
  double s = 0;
  for (double x : v) s += x;
  return v.empty() ? 0 : s / v.size();
}

// One synthetic recording a picture size, made once a run.
struct Recording {
  std::string path;
  std::vector<tavro::writer::Frame> video;  // the video frames in order
};

const Recording &RecordingOf(int height, int gop = kGop, uint32_t frames = kFrames) {
  static std::map<std::pair<int, int>, std::unique_ptr<Recording>> made;
  auto &r = made[{height, gop}];
  if (r) return *r;
  r = std::make_unique<Recording>();
  tavro::writer::SynthOptions o;
  o.width = height == 1080 ? 1920 : 704;
  o.height = height;
  o.gop = gop;
  o.frames = frames;
  o.stream_type = tavro::kStreamVideo;
  o.audio = tavro::writer::AudioCodec::None;
  r->path = (std::filesystem::temp_directory_path() /
             ("bench_trick_" + std::to_string(getpid()) + "_" + std::to_string(height) + "_" +
              std::to_string(gop) + ".rec"))
                .string();
  tavro::writer::SynthesizeRecordingFile(o, r->path);
  tavro::writer::SyntheticRecording rec(o);
  tavro::writer::Frame f;
  while (rec.next(f)) r->video.push_back(f);
  return *r;
}

struct RemoveRecordings {
  ~RemoveRecordings() {
    for (int h : {1080, 576})
      for (int gop : {kGop, kLongGop}) {
        std::error_code ignored;
        std::filesystem::remove(std::filesystem::temp_directory_path() /
                                    ("bench_trick_" + std::to_string(getpid()) + "_" + std::to_string(h) +
                                     "_" + std::to_string(gop) + ".rec"),
                                ignored);
      }
  }
} g_remove;

// Decode time of each frame of the recording, in order, on a fresh decoder
// (decode only, as the loops decode the frames before their target).
std::vector<double> DecodeTimes(const Recording &rec, int width, int height) {
  tavro::CVideoDecoder d;
  d.Create(tavro::kVideoCodecH264);
  std::vector<double> times;
  for (const auto &f : rec.video)
    times.push_back(Time([&] {
                      d.Decode(f.payload.data(), static_cast<int32_t>(f.payload.size()),
                               tavro::kPictureDecodeOnly, nullptr, 0, width, height);
                    }).cpu);
  d.Destroy();
  return times;
}

// A port with a recording open, a window and a decoder, driven body by
// body from this thread instead of a play thread.
class DrivenPort {
 public:
  DrivenPort(uint32_t number, const Recording &rec, uint32_t window)
      : port_(tavro::Port(number)) {
    ok_ = tavro::OpenPortFile(port_, rec.path.c_str()) == 1 && buffers_.Allocate();
    port_.hWnd = window;
    port_.bStop = 0;
    port_.draw.Init(window, port_.nWidth.load(), port_.nHeight.load());
    port_.videoDecoder.Create(tavro::kVideoCodecH264);
  }
  ~DrivenPort() {
    port_.videoDecoder.Destroy();
    port_.bStop = 1;
    port_.draw.ReleaseAll();
    tavro::ClosePortFile(port_);
  }
  bool ok() const { return ok_; }
  tavro::PlayPort &port() { return port_; }

  // Step 1 of a pass: the seek, then the go-to-frame body.
  void GotoFrame(uint32_t index) {
    port_.nGotoFrame = index;
    port_.bGotoFrameReq = 1;
    port_.mp4File.SeekKeyFrame(index, tavro::kLookupFrameIndex);
    tavro::GotoFrameLoop(port_, buffers_);
  }
  // Step 2.
  void GotoTime(uint32_t ms) {
    port_.nGotoTime = ms;
    port_.bGotoTimeReq = 1;
    port_.mp4File.SeekKeyFrame(ms, tavro::kLookupTime);
    tavro::GotoTimeLoop(port_, buffers_);
  }
  // Step 3, with the target OneByOneBack sets.
  void StepBack() {
    const uint32_t current = port_.videoHead.get().nFrameNum - port_.mp4File.FirstHead().nFrameNum;
    port_.nGotoFrame = current > 0 ? current - 1 : 0;
    port_.bStepBackReq = 1;
    port_.mp4File.SeekKeyFrame(port_.nGotoFrame.load(), tavro::kLookupFrameIndex);
    port_.bPause = 1;
    tavro::StepBackLoop(port_, buffers_);
  }
  // The pause refresh: the show alone, with nothing decoded or copied.
  void Refresh() { tavro::PauseRefresh(port_); }
  uint32_t Current() { return port_.videoHead.get().nFrameNum - port_.mp4File.FirstHead().nFrameNum; }

 private:
  tavro::PlayPort &port_;
  tavro::PlayBuffers buffers_;
  bool ok_ = false;
};

void BM_StepBack(benchmark::State &state) {
  if (!Server().ok()) return state.SkipWithError("no Xvfb");
  const int height = static_cast<int>(state.range(0));
  const int width = height == 1080 ? 1920 : 704;
  const bool cache = state.range(1) == 1;
  const Recording &rec = RecordingOf(height);
  if (rec.video.size() != kFrames) return state.SkipWithError("no recording");
  const std::vector<double> decode = DecodeTimes(rec, width, height);
  Client client;
  const uint32_t window = client.Window(0, 0, kWindowW, kWindowH);
  tavro::SetPictureCacheEnabled(cache);
  std::vector<double> steps, cpu, shows;
  for (auto _ : state) {
    DrivenPort p(0, rec, window);
    if (!p.ok()) return state.SkipWithError("cannot open");
    p.GotoFrame(kStepFrom);
    for (uint32_t i = 0; i < kSteps; ++i) {
      const Took t = Time([&] { p.StepBack(); });
      steps.push_back(t.wall);
      cpu.push_back(t.cpu);
    }
    if (p.Current() != kStepFrom - kSteps) return state.SkipWithError("did not step back");
    for (int i = 0; i < 20; ++i) shows.push_back(Time([&] { p.Refresh(); }).cpu);
  }
  tavro::SetPictureCacheEnabled(true);
  client.Destroy(window);
  const double decode_ms = Mean(decode);
  state.counters["step_mean_ms"] = Mean(steps);
  state.counters["step_p99_ms"] = Percentile(steps, 0.99);
  state.counters["step_cpu_mean_ms"] = Mean(cpu);
  state.counters["step_cpu_p99_ms"] = Percentile(cpu, 0.99);
  state.counters["decode_cpu_ms"] = decode_ms;
  state.counters["decodes_per_step"] = Mean(cpu) / decode_ms;
  state.counters["show_cpu_ms"] = Mean(shows);
  state.counters["decodes_beyond_show"] = (Mean(cpu) - Mean(shows)) / decode_ms;
}
BENCHMARK(BM_StepBack)
    ->ArgsProduct({{1080, 576}, {1, 0}})
    ->ArgNames({"height", "cache"})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_FirstStepBack(benchmark::State &state) {
  if (!Server().ok()) return state.SkipWithError("no Xvfb");
  const Recording &rec = RecordingOf(1080, kLongGop, kLongGopFrames);
  if (rec.video.size() != kLongGopFrames) return state.SkipWithError("no recording");
  const std::vector<double> decode = DecodeTimes(rec, 1920, 1080);
  double one_thread = 0;
  for (int f = 0; f < kLongGop - 1; ++f) one_thread += decode[f];
  // The burst decoder alone on the same frames (wall: its threads' time
  // does not show on this one).
  double burst_alone = 0;
  {
    tavro::BurstDecoder burst;
    burst.Begin();
    const tavro::BurstDecoder::Take none = [](uint32_t, const tavro::platform::H264DecPicture &) {};
    burst_alone = Time([&] {
                    for (int f = 0; f < kLongGop - 1; ++f)
                      burst.Feed(rec.video[f].payload.data(), static_cast<uint32_t>(rec.video[f].payload.size()),
                                 static_cast<uint32_t>(f), none);
                    burst.Finish(none);
                  }).wall;
  }
  Client client;
  const uint32_t window = client.Window(0, 0, kWindowW, kWindowH);
  tavro::SetBurstDecodeEnabled(state.range(0) == 1);
  std::vector<double> first, later;
  for (auto _ : state) {
    DrivenPort p(2, rec, window);
    if (!p.ok()) return state.SkipWithError("cannot open");
    p.GotoFrame(kLongGop - 1);
    first.push_back(Time([&] { p.StepBack(); }).wall);
    for (int i = 0; i < 10; ++i) later.push_back(Time([&] { p.StepBack(); }).wall);
    if (p.Current() != kLongGop - 12) return state.SkipWithError("did not step back");
  }
  tavro::SetBurstDecodeEnabled(true);
  client.Destroy(window);
  state.counters["first_step_ms"] = Mean(first);
  state.counters["first_step_max_ms"] = *std::max_element(first.begin(), first.end());
  state.counters["later_step_mean_ms"] = Mean(later);
  state.counters["one_thread_group_ms"] = one_thread;
  state.counters["burst_group_ms"] = burst_alone;
}
BENCHMARK(BM_FirstStepBack)->ArgName("burst")->Arg(1)->Arg(0)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Seek(benchmark::State &state) {
  if (!Server().ok()) return state.SkipWithError("no Xvfb");
  const Recording &rec = RecordingOf(1080);
  if (rec.video.size() != kFrames) return state.SkipWithError("no recording");
  const std::vector<double> decode = DecodeTimes(rec, 1920, 1080);
  Client client;
  const uint32_t window = client.Window(0, 0, kWindowW, kWindowH);
  std::mt19937 random(11);
  // 25 fps: frame i at 40 i ms; the last frame at 40 (kFrames - 1).
  std::uniform_int_distribution<uint32_t> when(0, 40 * (kFrames - 1));
  std::vector<double> seeks, cpu, floors, ratios;
  for (auto _ : state) {
    DrivenPort p(1, rec, window);
    if (!p.ok()) return state.SkipWithError("cannot open");
    for (uint32_t i = 0; i < kSeeks; ++i) {
      const uint32_t t = when(random);
      const Took took = Time([&] { p.GotoTime(t); });
      // The first frame at or after t, and its key frame.
      const uint32_t target = (t + 39) / 40;
      if (p.Current() != target) return state.SkipWithError("wrong target");
      double floor = 0;
      for (uint32_t f = target / kGop * kGop; f <= target; ++f) floor += decode[f];
      seeks.push_back(took.wall);
      cpu.push_back(took.cpu);
      floors.push_back(floor);
      ratios.push_back(took.cpu / floor);
    }
  }
  client.Destroy(window);
  state.counters["seek_p50_ms"] = Percentile(seeks, 0.5);
  state.counters["seek_p99_ms"] = Percentile(seeks, 0.99);
  state.counters["seek_cpu_p50_ms"] = Percentile(cpu, 0.5);
  state.counters["seek_cpu_p99_ms"] = Percentile(cpu, 0.99);
  state.counters["floor_p50_ms"] = Percentile(floors, 0.5);
  state.counters["floor_p99_ms"] = Percentile(floors, 0.99);
  state.counters["ratio_mean"] = Mean(ratios);
}
BENCHMARK(BM_Seek)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

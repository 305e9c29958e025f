// Live latency: bytes written -> picture on screen. A feeder writes video
// frame k of a 704 x 576, 25 fps test pattern at t0 + 40k ms (a whole frame
// a write, as a camera's packets end a frame), and a watcher reads the
// frame counter of the test pattern back from the screen of a private Xvfb
// as fast as the server answers (a one-row image, well under a millisecond
// a read). A picture's latency is the first time its counter is seen less
// the time its frame's last byte was written; frames 50 on are counted.
//
//   live (mode 3)        the library, stream open mode 3, in a window
//   paced (mode 2)       the same in the queue-paced mode 2
//   decode_callback      mode 3 with a decode callback: last byte -> callback
//   cameras_16           16 ports at once, mode 3, each in its own window,
//                        last byte -> display callback (one watcher cannot
//                        read 16 windows fast enough); dropped = pictures
//                        never handed to the display callback
//   ffplay               ffplay -fflags nobuffer -flags low_delay -probesize
//                        32 on the same H.264 through a pipe, read back from
//                        the screen the same way
//
// The label gives p50 and p99 in ms and the pictures not seen.
//
//   bench_live_latency            (LIVE_FRAMES=N sets the frames fed, 400)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_x.h"
#include "piped_child.h"
#include "file/format.h"
#include "tavro_mp4play.h"
#include "writer/recording_writer.h"
#include "writer/synthetic_recording.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 704, kHeight = 576;
constexpr int kCounterBits = 16;
constexpr int kCounterRow = kHeight - 36;  // inside the bottom eighth
constexpr uint32_t kFirstCounted = 50;
constexpr uint32_t kNotYet = ~0u;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

uint32_t FramesToFeed() {
  const char *n = std::getenv("LIVE_FRAMES");
  const long v = n ? std::atol(n) : 400;
  return static_cast<uint32_t>(std::clamp<long>(v, kFirstCounted + 10, 60000));
}

// The stream: system header and video frames, whole, one buffer each.
struct Feed {
  tavro::SysHead sys{};
  std::vector<std::vector<uint8_t>> frames;    // header and payload
  std::vector<std::vector<uint8_t>> payloads;  // H.264 alone, for ffplay
};

const Feed &TheFeed() {
  static const Feed feed = [] {
    Feed f;
    tavro::writer::SynthOptions o;
    o.frames = FramesToFeed();
    o.stream_type = tavro::kStreamVideo;
    o.audio = tavro::writer::AudioCodec::None;
    tavro::writer::SyntheticRecording rec(o);
    f.sys = rec.sys_head();
    tavro::writer::Frame fr;
    while (rec.next(fr)) {
      std::vector<uint8_t> bytes(sizeof fr.head + fr.payload.size());
      std::memcpy(bytes.data(), &fr.head, sizeof fr.head);
      std::memcpy(bytes.data() + sizeof fr.head, fr.payload.data(), fr.payload.size());
      f.frames.push_back(std::move(bytes));
      f.payloads.push_back(fr.payload);
    }
    return f;
  }();
  return feed;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p / 100 * double(v.size())))];
}

// Latencies of frames kFirstCounted on, and how many were never seen.
struct Figures {
  std::vector<double> ms;
  uint32_t unseen = 0;
};

Figures Collect(const std::vector<Clock::time_point> &written, const std::vector<Clock::time_point> &seen,
                const std::vector<uint8_t> &was_seen) {
  Figures f;
  for (size_t k = kFirstCounted; k < written.size(); ++k) {
    if (!was_seen[k]) {
      ++f.unseen;
      continue;
    }
    f.ms.push_back(Ms(seen[k] - written[k]));
  }
  return f;
}

void Label(benchmark::State &state, const Figures &f) {
  char label[160];
  std::snprintf(label, sizeof label, "%zu pictures: p50 %.1f ms, p99 %.1f ms, max %.1f ms, %u unseen",
                f.ms.size(), Percentile(f.ms, 50), Percentile(f.ms, 99), Percentile(f.ms, 100), f.unseen);
  state.SetLabel(label);
  state.counters["p50_ms"] = Percentile(f.ms, 50);
  state.counters["p99_ms"] = Percentile(f.ms, 99);
  state.counters["unseen"] = f.unseen;
}

// Writes frame 0, gives the player two seconds to start (ffplay opens its
// window only once it has a picture), then frame k at t0 + 40 (k - 1) ms
// through `write`, noting when each write returned.
template <typename Write>
std::vector<Clock::time_point> FeedPaced(size_t frames, Write write) {
  std::vector<Clock::time_point> written(frames);
  write(0);
  written[0] = Clock::now();
  const Clock::time_point t0 = Clock::now() + std::chrono::seconds(2);
  for (size_t k = 1; k < frames; ++k) {
    std::this_thread::sleep_until(t0 + std::chrono::milliseconds(40 * (k - 1)));
    write(k);
    written[k] = Clock::now();
  }
  return written;
}

// Reads the counter row of a window (or the root at the window's place)
// until stopped; the first time each counter value shows is kept.
class Watcher {
 public:
  Watcher(uint32_t drawable, int x, int y, size_t frames)
      : drawable_(drawable), x_(x), y_(y), seen_(frames), was_seen_(frames, 0) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Watcher() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  const std::vector<Clock::time_point> &seen() const { return seen_; }
  const std::vector<uint8_t> &was_seen() const { return was_seen_; }
  uint64_t reads() const { return reads_; }

 private:
  void Run() {
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    uint32_t last = kNotYet;
    while (!stop_) {
      xcb_get_image_reply_t *r = xcb_get_image_reply(
          c,
          xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable_, static_cast<int16_t>(x_),
                        static_cast<int16_t>(y_ + kCounterRow), kWidth, 1, ~0u),
          nullptr);
      const Clock::time_point at = Clock::now();
      ++reads_;
      if (!r) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // not mapped yet
        continue;
      }
      const uint8_t *px = xcb_get_image_data(r);
      const int bytes = xcb_get_image_data_length(r);
      uint32_t value = 0;
      bool clean = bytes >= kWidth * 4;
      constexpr int kBlock = kWidth / kCounterBits;
      for (int bit = 0; clean && bit < kCounterBits; ++bit) {
        const int g = px[(bit * kBlock + kBlock / 2) * 4 + 1];  // B, G, R, X
        if (g > 70 && g < 170) clean = false;                  // between pictures, or none
        value = value << 1 | (g >= 170 ? 1u : 0u);
      }
      free(r);
      if (!clean || value == last || value >= seen_.size()) continue;
      last = value;
      if (!was_seen_[value]) {
        seen_[value] = at;
        was_seen_[value] = 1;
      }
    }
    xcb_disconnect(c);
  }

  uint32_t drawable_;
  int x_, y_;
  std::vector<Clock::time_point> seen_;
  std::vector<uint8_t> was_seen_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> reads_{0};
  std::thread thread_;
};

bench::PrivateXvfb &Server() {
  static bench::PrivateXvfb server("2816x2304x24");
  return server;
}

// ---- the library ---------------------------------------------------------

struct CallbackTimes {
  std::mutex m;
  std::vector<Clock::time_point> at;
  std::vector<uint8_t> seen;
  std::atomic<uint32_t> calls{0};
};
std::array<CallbackTimes, 64> g_times;

void Note(int32_t port, uint32_t index) {
  CallbackTimes &t = g_times[static_cast<size_t>(port)];
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> lock(t.m);
  ++t.calls;
  if (index < t.at.size() && !t.seen[index]) {
    t.at[index] = now;
    t.seen[index] = 1;
  }
}

// The play thread sets the current frame before it hands a picture out.
void NoteCurrent(int32_t port) {
  Note(port, static_cast<uint32_t>(TAVRO_MP4Play_GetCurrentFrameNum(static_cast<uint32_t>(port))));
}
void TAVRO_CALL OnDecode(int32_t port, const uint8_t *, int32_t, const TavroDecFrameInfo *, int32_t, int32_t) {
  NoteCurrent(port);
}
void TAVRO_CALL OnDisplay(int32_t port, uint8_t *, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
  NoteCurrent(port);
}

void ResetTimes(uint32_t port, size_t frames) {
  CallbackTimes &t = g_times[port];
  std::lock_guard<std::mutex> lock(t.m);
  t.at.assign(frames, {});
  t.seen.assign(frames, 0);
  t.calls = 0;
}

bool OpenLive(uint32_t port, int32_t mode, const Feed &feed) {
  TAVRO_MP4Play_SetStreamOpenMode(port, mode);
  return TAVRO_MP4Play_OpenStream(port, &feed.sys, sizeof feed.sys, 500000) == 1;
}

void Close(uint32_t port) {
  TAVRO_MP4Play_Stop(port);
  TAVRO_MP4Play_CloseStream(port);
  TAVRO_MP4Play_SetDecCallBack(port, nullptr);
  TAVRO_MP4Play_SetDisplayCallBack(port, nullptr);
  TAVRO_MP4Play_SetStreamOpenMode(port, -1);
}

enum Variant { kLive = 3, kPaced = 2 };

void BM_LibraryOnScreen(benchmark::State &state) {
  if (!Server().ok()) return state.SkipWithError("no Xvfb");
  const Feed &feed = TheFeed();
  bench::Client client;
  const uint32_t window = client.Window(0, 0, kWidth, kHeight);
  const uint32_t port = 0;
  Figures f;
  for (auto _ : state) {
    if (!OpenLive(port, static_cast<int32_t>(state.range(0)), feed)) return state.SkipWithError("OpenStream failed");
    TAVRO_MP4Play_Play(port, window);
    Watcher watch(window, 0, 0, feed.frames.size());
    const auto written = FeedPaced(feed.frames.size(), [&](size_t k) {
      TAVRO_MP4Play_InputData(port, feed.frames[k].data(), static_cast<uint32_t>(feed.frames[k].size()));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    watch.Stop();
    Close(port);
    f = Collect(written, watch.seen(), watch.was_seen());
  }
  Label(state, f);
  client.Destroy(window);
}
BENCHMARK(BM_LibraryOnScreen)->ArgName("mode")->Arg(kLive)->Arg(kPaced)
    ->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_LibraryDecodeCallback(benchmark::State &state) {
  const Feed &feed = TheFeed();
  const uint32_t port = 1;
  Figures f;
  for (auto _ : state) {
    ResetTimes(port, feed.frames.size());
    if (!OpenLive(port, kLive, feed)) return state.SkipWithError("OpenStream failed");
    TAVRO_MP4Play_SetDecCallBack(port, OnDecode);
    TAVRO_MP4Play_Play(port, 0);
    const auto written = FeedPaced(feed.frames.size(), [&](size_t k) {
      TAVRO_MP4Play_InputData(port, feed.frames[k].data(), static_cast<uint32_t>(feed.frames[k].size()));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Close(port);
    std::lock_guard<std::mutex> lock(g_times[port].m);
    f = Collect(written, g_times[port].at, g_times[port].seen);
  }
  Label(state, f);
}
BENCHMARK(BM_LibraryDecodeCallback)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// 16 cameras: one feeder thread a camera, as 16 network receivers would be.
void BM_SixteenCameras(benchmark::State &state) {
  if (!Server().ok()) return state.SkipWithError("no Xvfb");
  const Feed &feed = TheFeed();
  constexpr uint32_t kCameras = 16;
  bench::Client client;
  std::vector<uint32_t> windows;
  for (uint32_t i = 0; i < kCameras; ++i)
    windows.push_back(client.Window(int(i % 4) * kWidth, int(i / 4) * kHeight, kWidth, kHeight));
  Figures all;
  double worst_p99 = 0;
  for (auto _ : state) {
    for (uint32_t i = 0; i < kCameras; ++i) {
      ResetTimes(i + 10, feed.frames.size());
      if (!OpenLive(i + 10, kLive, feed)) return state.SkipWithError("OpenStream failed");
      TAVRO_MP4Play_SetDisplayCallBack(i + 10, OnDisplay);
      TAVRO_MP4Play_Play(i + 10, windows[i]);
    }
    std::vector<std::vector<Clock::time_point>> written(kCameras);
    std::vector<std::thread> feeders;
    for (uint32_t i = 0; i < kCameras; ++i)
      feeders.emplace_back([&, i] {
        written[i] = FeedPaced(feed.frames.size(), [&](size_t k) {
          TAVRO_MP4Play_InputData(i + 10, feed.frames[k].data(), static_cast<uint32_t>(feed.frames[k].size()));
        });
      });
    for (auto &t : feeders) t.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (uint32_t i = 0; i < kCameras; ++i) Close(i + 10);
    for (uint32_t i = 0; i < kCameras; ++i) {
      std::lock_guard<std::mutex> lock(g_times[i + 10].m);
      const Figures f = Collect(written[i], g_times[i + 10].at, g_times[i + 10].seen);
      worst_p99 = std::max(worst_p99, Percentile(f.ms, 99));
      all.ms.insert(all.ms.end(), f.ms.begin(), f.ms.end());
      all.unseen += f.unseen;
    }
  }
  Label(state, all);
  state.counters["worst_camera_p99_ms"] = worst_p99;
  for (uint32_t w : windows) client.Destroy(w);
}
BENCHMARK(BM_SixteenCameras)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// ---- ffplay ----------------------------------------------------------------

void BM_Ffplay(benchmark::State &state) {
  if (!Server().ok()) return state.SkipWithError("no Xvfb");
  if (access("/usr/bin/ffplay", X_OK) != 0) return state.SkipWithError("no ffplay");
  const Feed &feed = TheFeed();
  Figures f;
  for (auto _ : state) {
    const bench::PipedChild ffplay = bench::StartPiped(
        "/usr/bin/ffplay",
        {"ffplay", "-hide_banner", "-fflags", "nobuffer", "-flags", "low_delay", "-probesize", "32", "-an",
         "-noborder", "-left", "0", "-top", "0", "-x", "704", "-y", "576", "-f", "h264", "-i", "pipe:0"},
        true);
    if (ffplay.pid < 0) return state.SkipWithError("cannot start ffplay");
    bench::Client client;
    Watcher watch(client.screen->root, 0, 0, feed.frames.size());
    const auto written = FeedPaced(feed.payloads.size(), [&](size_t k) {
      const auto &p = feed.payloads[k];
      bench::WriteAll(ffplay.in, p.data(), p.size());
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    watch.Stop();
    close(ffplay.in);
    kill(ffplay.pid, SIGKILL);
    waitpid(ffplay.pid, nullptr, 0);
    f = Collect(written, watch.seen(), watch.was_seen());
  }
  Label(state, f);
}
BENCHMARK(BM_Ffplay)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

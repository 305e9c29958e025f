// Live soak: `tavro-play --stream -` fed from a paced pipe, as a camera's
// feed arrives (video frame k of a 704 x 576, 25 fps test pattern written
// at t0 + 40k ms), for SECONDS (600 unless given). The picture's arrival
// is read back from the player's picture window on a private Xvfb (the
// frame counter of the test pattern), and each picture's delay is the time
// its counter is first seen less the time its frame's last byte entered
// the pipe. The label gives the median delay over the second around 10 s
// and over the last second, and their difference: the drift, which the
// goal holds within one frame interval (40 ms).
//
//   bench_live_soak [SECONDS]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_args.h"
#include "bench_x.h"
#include "piped_child.h"
#include "file/format.h"
#include "writer/synthetic_recording.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCounterBits = 16;
int g_seconds = 600;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string PlayerPath() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "";
  exe[n] = 0;
  return (std::filesystem::path(exe).parent_path().parent_path() / "tavro-play").string();
}

// The player's picture window: its top window, the port's cell, and in
// that the window the library shows the pictures in.
uint32_t PictureWindow(xcb_connection_t *c, uint32_t root) {
  uint32_t w = root;
  for (int depth = 0; depth < 3; ++depth) {
    xcb_query_tree_reply_t *t = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
    if (!t) break;
    const int n = xcb_query_tree_children_length(t);
    const uint32_t child = n > 0 ? xcb_query_tree_children(t)[0] : 0;
    free(t);
    if (!child) break;
    w = child;
  }
  return w == root ? 0 : w;
}

double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_LiveSoak(benchmark::State &state) {
  static bench::PrivateXvfb server("1024x768x24");
  if (!server.ok()) return state.SkipWithError("no Xvfb");
  const std::string player = PlayerPath();
  if (access(player.c_str(), X_OK) != 0) return state.SkipWithError("no tavro-play beside the benches");
  const uint32_t frames = static_cast<uint32_t>(g_seconds) * 25;
  if (frames >= (1u << kCounterBits)) return state.SkipWithError("longer than the counter counts");
  for (auto _ : state) {
    tavro::writer::SynthOptions o;
    o.frames = frames;
    o.stream_type = tavro::kStreamVideo;
    o.audio = tavro::writer::AudioCodec::None;
    tavro::writer::SyntheticRecording rec(o);
    if (!rec.ok()) return state.SkipWithError("cannot make the feed");

    const bench::PipedChild player_run =
        bench::StartPiped(player.c_str(), {"tavro-play", "--mute", "--stream", "-"}, false);
    if (player_run.pid < 0) return state.SkipWithError("cannot start tavro-play");
    auto write_all = [&](const void *p, size_t n) { return bench::WriteAll(player_run.in, p, n); };
    const tavro::SysHead sys = rec.sys_head();
    write_all(&sys, sizeof sys);

    std::vector<Clock::time_point> written(frames), seen(frames);
    std::vector<uint8_t> was_seen(frames, 0);
    std::atomic<bool> stop{false};
    std::thread watcher([&] {
      xcb_connection_t *c = xcb_connect(nullptr, nullptr);
      const uint32_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
      uint32_t win = 0;
      int w = 0, h = 0;
      uint32_t last = ~0u;
      while (!stop) {
        if (!win) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          win = PictureWindow(c, root);
          if (!win) continue;
          xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(c, xcb_get_geometry(c, win), nullptr);
          if (!g || g->width < 64) {
            free(g);
            win = 0;
            continue;
          }
          w = g->width;
          h = g->height;
          free(g);
        }
        const int row = h - h / 16;  // inside the bottom eighth, the counter band
        xcb_get_image_reply_t *r = xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, win, 0, static_cast<int16_t>(row),
                             static_cast<uint16_t>(w), 1, ~0u),
            nullptr);
        const Clock::time_point at = Clock::now();
        if (!r) {
          win = 0;
          continue;
        }
        const uint8_t *px = xcb_get_image_data(r);
        bool clean = xcb_get_image_data_length(r) >= w * 4;
        uint32_t value = 0;
        for (int bit = 0; clean && bit < kCounterBits; ++bit) {
          const int x = static_cast<int>((bit + 0.5) * w / kCounterBits);
          const int g = px[x * 4 + 1];
          if (g > 70 && g < 170) clean = false;
          value = value << 1 | (g >= 170 ? 1u : 0u);
        }
        free(r);
        if (!clean || value == last || value >= frames) continue;
        last = value;
        if (!was_seen[value]) {
          seen[value] = at;
          was_seen[value] = 1;
        }
      }
      xcb_disconnect(c);
    });

    const Clock::time_point t0 = Clock::now() + std::chrono::milliseconds(500);
    tavro::writer::Frame f;
    for (uint32_t k = 0; k < frames && rec.next(f); ++k) {
      std::this_thread::sleep_until(t0 + std::chrono::milliseconds(40 * k));
      if (!write_all(&f.head, sizeof f.head) || !write_all(f.payload.data(), f.payload.size())) break;
      written[k] = Clock::now();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop = true;
    watcher.join();
    close(player_run.in);
    kill(player_run.pid, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(player_run.pid, SIGKILL);
    waitpid(player_run.pid, nullptr, 0);

    auto window = [&](uint32_t from, uint32_t to) {
      std::vector<double> v;
      for (uint32_t k = from; k < std::min(to, frames); ++k)
        if (was_seen[k]) v.push_back(Ms(seen[k] - written[k]));
      return v;
    };
    if (std::getenv("SOAK_DEBUG"))
      for (uint32_t k = 100; k < 110; ++k)
        std::fprintf(stderr, "frame %u written %.1f seen %.1f (%d)\n", k, Ms(written[k] - t0), Ms(seen[k] - t0),
                     was_seen[k]);
    uint32_t unseen = 0;
    for (uint32_t k = 25; k < frames; ++k) unseen += was_seen[k] ? 0 : 1;
    const double early = Median(window(240, 260));       // around 10 s
    const double late = Median(window(frames - 25, frames));  // the last second
    char label[200];
    std::snprintf(label, sizeof label,
                  "%d s: delay at 10 s %.1f ms, at the end %.1f ms, drift %.1f ms; %u of %u pictures unseen",
                  g_seconds, early, late, late - early, unseen, frames - 25);
    state.SetLabel(label);
    state.counters["delay_10s_ms"] = early;
    state.counters["delay_end_ms"] = late;
    state.counters["drift_ms"] = late - early;
    state.counters["unseen"] = unseen;
  }
}
BENCHMARK(BM_LiveSoak)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  const std::vector<std::string> args = bench::BenchmarkArgs(argc, argv, "[SECONDS]", 1);
  if (!args.empty()) g_seconds = std::max(20, std::atoi(args[0].c_str()));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

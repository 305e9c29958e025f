// Presentation cost on a private Xvfb.
//
//   BM_ShownFrame: one D1 YV12 picture (704 x 576) into a 1280 x 720 window
//     through the renderer: lock, copy in, unlock, show.
//   BM_BareConvertAndPut: the floor under it, the same conversion and
//     MIT-SHM put written directly against libswscale and XCB.
//   BM_WindowsAt25fps/N: N windows of 320 x 240, each fed D1 pictures at
//     25 fps by a thread of its own for a few seconds; late_pct is the share
//     of frames shown after the next one was due. Up to 216 windows fit the
//     screen side by side.
#include <benchmark/benchmark.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_x.h"
#include "support/shared_memory_probe.h"
#include "tavro_mp4play.h"
#include "video/draw.h"

namespace {

using bench::Client;
using bench::PrivateXvfb;

constexpr int kPicW = 704, kPicH = 576;

// The server starts on the first call and every later benchmark shares it; the static's destructor
// ends it at exit. The screen is 12 windows of 320 across (3840) and 18 of 240 down (4320), which
// gives the 216 places BM_WindowsAt25fps can fill.
PrivateXvfb &Server() {
  static PrivateXvfb server("3840x4320x24");
  return server;
}

// A tight YV12 picture with some structure in it.
std::vector<uint8_t> Picture() {
  // 704 * 576 = 405504 bytes of luma, then two chroma planes of 101376 each: 608256 in all.
  std::vector<uint8_t> p(kPicW * kPicH * 3 / 2);
  for (int y = 0; y < kPicH; ++y)
    for (int x = 0; x < kPicW; ++x) p[y * kPicW + x] = static_cast<uint8_t>(x + 2 * y);
  for (size_t i = kPicW * kPicH; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 7);
  return p;
}

// Goes row by row because the surface's pitch may be wider than the picture's 704 bytes; chroma
// rows are spaced at half that pitch.
void CopyIn(const std::vector<uint8_t> &pic, uint8_t *mem, int pitch) {
  for (int y = 0; y < kPicH; ++y) memcpy(mem + y * pitch, &pic[y * kPicW], kPicW);
  const uint8_t *chroma = pic.data() + kPicW * kPicH;
  uint8_t *dst = mem + pitch * kPicH;
  // Both chroma planes have the same row width and follow each other without a gap, so one loop of
  // 576 rows covers 288 of V and 288 of U, 352 bytes each.
  for (int j = 0; j < kPicH; ++j)  // V rows, then U rows, kPicH / 2 each
    memcpy(dst + j * (pitch / 2), chroma + j * (kPicW / 2), kPicW / 2);
}

TavroRect RootRectOf(int x, int y, int w, int h) { return {x, y, x + w, y + h}; }

// The pitch is read only after the lock has succeeded, and the surface is unlocked before it is
// shown. A failed lock returns at once, with nothing to unlock.
bool ShowOne(tavro::CDraw &d, const std::vector<uint8_t> &pic, uint32_t win, const TavroRect &dest) {
  uint8_t *mem = nullptr;
  if (!d.LockSurface(&mem, win, kPicW, kPicH)) return false;
  CopyIn(pic, mem, d.m_nPitch);
  d.UnlockSurface();
  return d.Show(&dest, nullptr) == 1;
}

void BM_ShownFrame(benchmark::State &state) {
  if (!Server().ok()) return state.SkipWithError("no Xvfb");
  Client client;
  const uint32_t win = client.Window(0, 0, 1280, 720);
  const TavroRect dest = RootRectOf(0, 0, 1280, 720);
  const std::vector<uint8_t> pic = Picture();
  tavro::CDraw d;
  d.Init(win, kPicW, kPicH);
  for (auto _ : state)
    if (!ShowOne(d, pic, win, dest)) state.SkipWithError("show failed");
  // Asked while d still holds its surface, so it has to come before ReleaseAll. A count of zero
  // turns the run into an error instead of a figure for another path.
  if (tavro::test::SegmentsSharedWithAnotherProcess() == 0) state.SkipWithError("no shared memory");
  d.ReleaseAll();
  client.Destroy(win);
}
// The machine is shared: the fastest repetition is the steadiest figure.
double Fastest(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_ShownFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Fastest);

void BM_BareConvertAndPut(benchmark::State &state) {
  if (!Server().ok()) return state.SkipWithError("no Xvfb");
  Client client;
  const uint32_t win = client.Window(0, 0, 1280, 720);
  xcb_connection_t *c = xcb_connect(nullptr, nullptr);
  const size_t size = 1280 * 720 * 4;
  int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  auto *image = static_cast<uint8_t *>(shmat(id, nullptr, 0));
  uint32_t seg = xcb_generate_id(c);
  xcb_shm_attach(c, seg, static_cast<uint32_t>(id), 1);
  // The reply makes sure the server has handled the attach before the segment is marked for
  // removal below. Once marked, it lives until the last process detaches.
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  shmctl(id, IPC_RMID, nullptr);
  uint32_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, win, 0, nullptr);
  // The server assigns extension event numbers at run time, so the code is the extension's first
  // event plus the offset.
  const uint8_t completion = xcb_get_extension_data(c, &xcb_shm_id)->first_event + XCB_SHM_COMPLETION;
  SwsContext *sws = sws_getContext(kPicW, kPicH, AV_PIX_FMT_YUV420P, 1280, 720, AV_PIX_FMT_BGR0,
                                   SWS_BILINEAR, nullptr, nullptr, nullptr);
  const std::vector<uint8_t> pic = Picture();
  // The picture holds V before U while swscale wants Y, U, V: U is taken from offset 506880 (5/4
  // of the luma size) and V from 405504.
  const uint8_t *planes[4] = {pic.data(), pic.data() + kPicW * kPicH * 5 / 4,
                              pic.data() + kPicW * kPicH, nullptr};
  const int strides[4] = {kPicW, kPicW / 2, kPicW / 2, 0};
  uint8_t *dst[4] = {image, nullptr, nullptr, nullptr};
  const int dst_strides[4] = {1280 * 4, 0, 0, 0};
  for (auto _ : state) {
    sws_scale(sws, planes, strides, 0, kPicH, dst, dst_strides);
    xcb_shm_put_image(c, win, gc, 1280, 720, 0, 0, 1280, 720, 0, 0, 24, XCB_IMAGE_FORMAT_Z_PIXMAP, 1,
                      seg, 0);
    xcb_flush(c);
    // Waits until the server has finished reading the segment, as the next sws_scale overwrites
    // it. A null event means the connection is lost and ends the wait.
    for (;;) {
      xcb_generic_event_t *ev = xcb_wait_for_event(c);
      if (!ev) break;
      const bool done = (ev->response_type & 0x7F) == completion;
      free(ev);
      if (done) break;
    }
  }
  sws_freeContext(sws);
  xcb_shm_detach(c, seg);
  xcb_disconnect(c);
  shmdt(image);
  client.Destroy(win);
}
BENCHMARK(BM_BareConvertAndPut)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Fastest);

void BM_WindowsAt25fps(benchmark::State &state) {
  if (!Server().ok()) return state.SkipWithError("no Xvfb");
  const int n = static_cast<int>(state.range(0));
  constexpr int kW = 320, kH = 240, kFrames = 100;  // 4 seconds at 25 fps
  Client client;
  std::vector<uint32_t> windows;
  // Twelve to a row: window 13 lands in column 1, row 1, at (320, 240).
  for (int i = 0; i < n; ++i) windows.push_back(client.Window((i % 12) * kW, (i / 12) * kH, kW, kH));
  const std::vector<uint8_t> pic = Picture();
  for (auto _ : state) {
    std::atomic<int> late{0}, failed{0};
    std::vector<std::thread> threads;
    // One start for all threads, half a second ahead, leaves them time to start and run Init
    // before frame 0 is due.
    const auto start = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    for (int i = 0; i < n; ++i)
      threads.emplace_back([&, i] {
        tavro::CDraw d;
        d.Init(windows[i], kPicW, kPicH);
        const TavroRect dest = RootRectOf((i % 12) * kW, (i / 12) * kH, kW, kH);
        for (int f = 0; f < kFrames; ++f) {
          // Counted from the common start, not from the previous frame, so delays don't add up:
          // frame 25 is due at 1000 ms and late after 1040.
          const auto due = start + std::chrono::milliseconds(40 * f);
          std::this_thread::sleep_until(due);
          if (!ShowOne(d, pic, windows[i], dest)) ++failed;
          if (std::chrono::steady_clock::now() > due + std::chrono::milliseconds(40)) ++late;
        }
        d.ReleaseAll();
      });
    for (auto &t : threads) t.join();
    // With 8 windows there are 800 frames, so 40 late ones give 5 percent.
    state.counters["late_pct"] = 100.0 * late / (n * kFrames);
    state.counters["failed"] = failed.load();
  }
  for (uint32_t w : windows) client.Destroy(w);
}
BENCHMARK(BM_WindowsAt25fps)
    ->Arg(8)->Arg(16)->Arg(32)->Arg(48)->Arg(64)->Arg(80)->Arg(96)->Arg(120)->Arg(144)->Arg(168)
    ->Arg(192)->Arg(216)
    ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// Plays a recording in decode-callback mode through the public exports and
// exits at its end: the library's side of the whole-process comparison with
// `ffmpeg -threads 1 -i <the same H.264> -f null -`.
//
//   bench_decode_play FILE FRAMES
//
// FRAMES is the number of video frames in the file: the run ends when that
// many have been delivered.
// Prints the frames delivered and the rate between the first and the last
// delivery (start-up left out) on standard error; exit status 0 when every
// frame of the file arrived.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "tavro_mp4play.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kPort = 0;
// No delivery for this long ends the run (a file whose totals are off).
constexpr auto kIdle = std::chrono::seconds(2);

std::mutex g_m;
std::condition_variable g_cv;
uint32_t g_frames = 0;
uint32_t g_checksum = 0;  // one byte a picture: ffmpeg's null output reads none
Clock::time_point g_first, g_last;

void TAVRO_CALL OnPicture(int32_t, const uint8_t *buf, int32_t size, const TavroDecFrameInfo *,
                          int32_t, int32_t) {
  const uint32_t sum = size > 0 ? buf[size - 1] : 0;
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> lock(g_m);
  if (g_frames == 0) g_first = now;
  g_last = now;
  g_checksum += sum;
  ++g_frames;
  g_cv.notify_all();
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
    std::printf("usage: %s FILE FRAMES\n", argv[0]);
    return 0;
  }
  if (argc != 3 || argv[1][0] == '-' || argv[2][0] == '-') {
    std::fprintf(stderr, "usage: %s FILE FRAMES\n", argv[0]);
    return 2;
  }
  setenv("SDL_AUDIODRIVER", "dummy", 0);  // no sound is played
  if (TAVRO_MP4Play_OpenFile(kPort, argv[1]) != 1) {
    std::fprintf(stderr, "%s: cannot open %s\n", argv[0], argv[1]);
    return 1;
  }
  const uint32_t want = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  TAVRO_MP4Play_SetDecCallBack(kPort, &OnPicture);
  TAVRO_MP4Play_Play(kPort, 0);
  {
    std::unique_lock<std::mutex> lock(g_m);
    uint32_t seen = 0;
    while (g_frames < want) {
      seen = g_frames;
      if (!g_cv.wait_for(lock, kIdle, [&] { return g_frames != seen; })) break;
    }
  }
  TAVRO_MP4Play_Stop(kPort);
  TAVRO_MP4Play_CloseFile(kPort);
  const double s = std::chrono::duration<double>(g_last - g_first).count();
  std::fprintf(stderr, "%u of %u frames, %.1f frames/s after the first (checksum %u)\n", g_frames,
               want, g_frames > 1 && s > 0 ? (g_frames - 1) / s : 0.0, g_checksum);
  return g_frames >= want ? 0 : 1;
}

/*
 * Holds the table from port to view and turns a port's times into text, file names and a
 * recording's length. The callbacks and the display text build on these helpers; apart from the
 * table they keep no state.
 */
#include "port_view.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <algorithm>

#include "tavro_mp4play.h"

namespace tavro::play {

// Returns the slot itself, so callers can assign to it as well as read. Ports wrap at 64, and a
// slot is null until it is set.
PortView *&ViewOf(uint32_t port) {
  static PortView *views[64] = {};
  return views[port & 63];
}

uint32_t RecordingLengthMs(uint32_t port) {
  const uint32_t last = TAVRO_MP4Play_GetFileTotalFrames(port);
  TavroKeyFramePos key{}, before{};
  if (!TAVRO_MP4Play_GetKeyFramePos(port, last, TAVRO_BY_FRAMENUM, &key))
    return TAVRO_MP4Play_GetFileTime(port) * 1000;
  uint64_t per_frame_us = 40000;  // 25 pictures a second, the recorders' usual
  // Asking from one frame earlier finds the key frame before. The comparisons rule out a division
  // by zero and a negative time.
  if (key.nFrameIndex > 0 &&
      TAVRO_MP4Play_GetKeyFramePos(port, key.nFrameIndex - 1, TAVRO_BY_FRAMENUM, &before) &&
      before.nFrameIndex < key.nFrameIndex && key.nTime > before.nTime)
    per_frame_us = uint64_t{key.nTime - before.nTime} * 1000 / (key.nFrameIndex - before.nFrameIndex);
  // With key frames 950 at 38000 ms and 975 at 39000 ms, a picture takes 40000 us; 1000 frames
  // then give 39000 + 25 * 40 = 40000 ms.
  const uint64_t ms = key.nTime + (last - key.nFrameIndex) * per_frame_us / 1000;
  return static_cast<uint32_t>(std::min<uint64_t>(ms, UINT32_MAX));
}

std::string ClockText(uint32_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  // Converted as UTC so the local time zone does not shift the recorder's digits.
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

std::string ShownClockText(uint32_t port) {
  uint32_t seconds = 0, micro = 0;
  if (!TAVRO_MP4Play_GetPlayedClock(port, &seconds, &micro))
    return ClockText(TAVRO_MP4Play_GetPlayedOSDTime(port));
  char ms[8];
  // 40000 microseconds become ".040".
  std::snprintf(ms, sizeof ms, ".%03u", static_cast<unsigned>(micro / 1000 % 1000));
  return ClockText(seconds) + ms;
}

std::string PlayedText(uint32_t ms) {
  char text[32];
  if (ms >= 3600000u)
    std::snprintf(text, sizeof text, "%" PRIu32 ":%02" PRIu32 ":%02" PRIu32 ".%03" PRIu32,
                  ms / 3600000u, ms / 60000u % 60, ms / 1000u % 60, ms % 1000u);
  else
    std::snprintf(text, sizeof text, "%02" PRIu32 ":%02" PRIu32 ".%03" PRIu32, ms / 60000u,
                  ms / 1000u % 60, ms % 1000u);
  return text;
}

std::string SnapshotName(const PortView &view, uint32_t clock_seconds, uint32_t played_ms) {
  const std::time_t t = static_cast<std::time_t>(clock_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char clock[32];
  std::strftime(clock, sizeof clock, "%Y%m%d-%H%M%S", &tm);
  char played[32];
  std::snprintf(played, sizeof played, "_t%" PRIu32 "ms", played_ms);
  // An empty folder becomes the current one, which also keeps back() valid.
  std::string dir = view.snapshot_dir.empty() ? "." : view.snapshot_dir;
  if (dir.back() != '/') dir += '/';
  return dir + view.stem + "_" + clock + played +
         (view.snapshot_format == SnapshotFormat::Png ? ".png" : ".bmp");
}

}  // namespace tavro::play

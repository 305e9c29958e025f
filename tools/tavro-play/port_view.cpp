#include "port_view.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

namespace tavro::play {

PortView *&ViewOf(uint32_t port) {
  static PortView *views[64] = {};
  return views[port & 63];
}

std::string ClockText(uint32_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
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
  std::string dir = view.snapshot_dir.empty() ? "." : view.snapshot_dir;
  if (dir.back() != '/') dir += '/';
  return dir + view.stem + "_" + clock + played +
         (view.snapshot_format == SnapshotFormat::Png ? ".png" : ".bmp");
}

}  // namespace tavro::play

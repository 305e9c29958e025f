#include "headless_player.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "png_snapshot.h"
#include "tavro_mp4play.h"
#include "transport.h"

namespace tavro::play {

namespace {

using Clock = std::chrono::steady_clock;

// The sound the decode callbacks hand out: 16-bit mono samples at 8 kHz.
constexpr int kSoundRate = 8000;

// A port with nothing new for this long has played everything it will.
constexpr auto kIdleEnd = std::chrono::seconds(3);

struct Tally {
  std::atomic<uint32_t> pictures{0};
  std::atomic<uint32_t> first_stamp{0}, last_stamp{0};
  std::atomic<int64_t> first_ns{0}, last_ns{0};  // steady clock of the first and last picture
  std::atomic<int32_t> width{0}, height{0};
  std::atomic<uint32_t> sound_frames{0};
  std::atomic<uint64_t> sound_samples{0};  // 16-bit mono at kSoundRate
  std::atomic<int64_t> last_any_ns{0};     // the last picture or sound frame
  uint32_t next_snapshot_ms = 0;  // on the play thread only
  uint32_t snapshots = 0;         // on the play thread only
  double snapshot_every = 0;
  PortView *view = nullptr;
};

Tally g_tallies[kMaxRecordings];

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void SnapshotIfDue(Tally &t, const uint8_t *picture, int32_t size, const TavroDecFrameInfo &info) {
  if (t.snapshot_every <= 0) return;
  const uint32_t played = info.nStamp - t.first_stamp.load();
  if (t.pictures.load() > 1 && played < t.next_snapshot_ms) return;
  t.next_snapshot_ms = played + static_cast<uint32_t>(t.snapshot_every * 1000);
  // The stamp's milliseconds wrap at 32 bits; the recorder's clock comes whole
  // from the port.
  const uint32_t clock = TAVRO_MP4Play_GetPlayedOSDTime(t.view->port);
  const std::string name = SnapshotName(*t.view, clock, played);
  std::string error;
  if (WriteSnapshot(t.view->snapshot_format, picture, size, info.nWidth, info.nHeight,
                    TAVRO_PICTYPE_YV12, name, error))
    ++t.snapshots;
  else
    std::fprintf(stderr, "tavro-play: snapshot %s: %s\n", name.c_str(), error.c_str());
}

void TAVRO_CALL Decoded(int32_t port, const uint8_t *data, int32_t size,
                        const TavroDecFrameInfo *info, int32_t, int32_t) {
  if (port < 0 || port >= kMaxRecordings || !info) return;
  Tally &t = g_tallies[port];
  if (info->nType == TAVRO_DECTYPE_AUDIO) {
    ++t.sound_frames;
    if (size > 0) t.sound_samples += static_cast<uint64_t>(size) / 2;
    t.last_any_ns = Now();
    return;
  }
  if (info->nType != TAVRO_DECTYPE_VIDEO) return;
  t.last_any_ns = Now();
  if (t.pictures.load() == 0) {
    t.first_stamp = info->nStamp;
    t.first_ns = Now();
  }
  t.last_stamp = info->nStamp;
  t.last_ns = Now();
  t.width = info->nWidth;
  t.height = info->nHeight;
  ++t.pictures;
  SnapshotIfDue(t, data, size, *info);
}

// Key frames of the recording's index, walked with the key-frame lookups;
// -1 when the library cannot tell.
int64_t CountKeyFrames(uint32_t port) {
  TavroKeyFramePos at{};
  if (!TAVRO_MP4Play_GetKeyFramePos(port, 0, TAVRO_BY_FRAMENUM, &at)) return -1;
  int64_t count = 1;
  for (;;) {
    TavroKeyFramePos next{};
    if (!TAVRO_MP4Play_GetNextKeyFramePos(port, at.nFrameIndex, TAVRO_BY_FRAMENUM, &next) ||
        next.nFrameIndex <= at.nFrameIndex)
      return count;
    at = next;
    ++count;
  }
}

// All of a recording's pictures were delivered (the last frame's index is
// the total).
bool AllDelivered(const PortView &view, const Tally &t) {
  if (view.stream) return false;
  const uint32_t total = TAVRO_MP4Play_GetFileTotalFrames(view.port);
  return total > 0 && t.pictures.load() > total;
}

bool Finished(const PortView &view, const Tally &t, Clock::time_point started,
              const StreamFeeder *feeder) {
  // The feeder is done once the port has taken every frame it pushed.
  if (view.stream) return feeder && feeder->finished();
  if (AllDelivered(view, t)) return true;
  const auto last = t.last_any_ns.load() ? Clock::time_point(std::chrono::nanoseconds(t.last_any_ns.load()))
                                         : started;
  return Clock::now() - last > kIdleEnd;
}

void PrintProgress(const std::vector<std::unique_ptr<PortView>> &views) {
  uint64_t pictures = 0;
  uint32_t played = 0, total = 0;
  for (const auto &v : views) {
    const Tally &t = g_tallies[v->port];
    pictures += t.pictures.load();
    total = std::max(total, v->total_ms);
    if (t.pictures.load()) played = std::max(played, t.last_stamp.load() - t.first_stamp.load());
  }
  std::string of = PlayedText(played);
  if (total > 0) {
    char percent[16];
    std::snprintf(percent, sizeof percent, " (%u%%)",
                  static_cast<unsigned>(std::min<uint64_t>(100, uint64_t{played} * 100 / total)));
    of += " / " + PlayedText(total) + percent;
  }
  std::fprintf(stdout, "\rtavro-play: %" PRIu64 " pictures, %s of recording ", pictures, of.c_str());
  std::fflush(stdout);
}

void PrintSummary(const PortView &view, const Tally &t) {
  const uint32_t pictures = t.pictures.load();
  std::printf("played    %s\n", view.path.c_str());
  if (t.sound_frames.load() && view.stream_type == 2)
    std::printf("sound     %.3f s (%" PRIu64 " samples at %d Hz, %" PRIu32 " frames)\n",
                static_cast<double>(t.sound_samples.load()) / kSoundRate, t.sound_samples.load(),
                kSoundRate, t.sound_frames.load());
  if (pictures == 0 && view.stream_type == 2) return;  // sound only: no pictures to tell of
  const int64_t keys = view.stream ? -1 : CountKeyFrames(view.port);
  if (keys >= 0)
    std::printf("frames    %" PRIu32 " (%" PRId64 " key frames), %dx%d\n", pictures, keys,
                t.width.load(), t.height.load());
  else
    std::printf("frames    %" PRIu32 ", %dx%d\n", pictures, t.width.load(), t.height.load());
  const uint32_t span = pictures ? t.last_stamp.load() - t.first_stamp.load() : 0;
  std::printf("duration  %.3f s from the first picture to the last\n", span / 1000.0);
  const double seconds = (t.last_ns.load() - t.first_ns.load()) / 1e9;
  if (pictures > 1 && seconds > 0)
    std::printf("decoded   in %.2f s, %.0f pictures a second\n", seconds, (pictures - 1) / seconds);
  if (t.snapshots) std::printf("snapshots %" PRIu32 " in %s\n", t.snapshots, view.snapshot_dir.c_str());
}

}  // namespace

int PlayHeadless(const Options &options, std::vector<std::unique_ptr<PortView>> &views,
                 StreamFeeder *feeder) {
  for (auto &v : views) {
    Tally &t = g_tallies[v->port];
    t.view = v.get();
    t.snapshot_every = options.snapshot_every;
    TAVRO_MP4Play_SetDecCallBack(v->port, Decoded);
    // With a start time the port starts paused, so nothing before it is
    // delivered, goes there, and plays on.
    const bool go_to_start = options.start.kind != StartAt::None && !v->stream;
    if (go_to_start) TAVRO_MP4Play_Pause(v->port, 1);
    if (!TAVRO_MP4Play_Play(v->port, 0)) {
      std::fprintf(stderr, "tavro-play: %s: the player could not start\n", v->path.c_str());
      return kExitFailed;
    }
    // A recording of sound only: its sound thread runs only while its sound
    // is on (headless, to the silent output) and hands the decoded sound to
    // the callback at the sound's own pace, so it takes its duration.
    if (v->stream_type == 2) TAVRO_MP4Play_PlaySoundShare(v->port);
    if (go_to_start) {
      GoToStart(*v, options.start);
      TAVRO_MP4Play_Pause(v->port, 0);
    }
  }
  if (feeder) feeder->Start();
  const bool progress = isatty(STDOUT_FILENO);
  const auto started = Clock::now();
  int shown = 0;
  for (;;) {
    bool all_done = true;
    for (auto &v : views)
      if (!Finished(*v, g_tallies[v->port], started, feeder)) all_done = false;
    if (all_done) break;
    if (options.quit_after > 0 &&
        Clock::now() - started > std::chrono::duration<double>(options.quit_after))
      break;
    if (progress && ++shown % 5 == 0) PrintProgress(views);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (feeder) feeder->Stop();
  for (auto &v : views) TAVRO_MP4Play_Stop(v->port);
  if (progress) std::printf("\n");
  int status = kExitOk;
  for (auto &v : views) {
    PrintSummary(*v, g_tallies[v->port]);
    const Tally &t = g_tallies[v->port];
    if (t.pictures.load() == 0 && !(v->stream_type == 2 && t.sound_frames.load())) {
      std::fprintf(stderr, "tavro-play: %s: no picture could be decoded\n", v->path.c_str());
      status = kExitFailed;
    }
  }
  return status;
}

}  // namespace tavro::play

#include "engine/reverse_play.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "codec/video_decoder.h"
#include "engine/deadline_clock.h"
#include "engine/frame_interval.h"
#include "engine/frame_source.h"
#include "engine/group_loop.h"
#include "engine/picture_output.h"
#include "engine/play_buffers.h"
#include "engine/play_port.h"
#include "engine/play_requests.h"
#include "engine/port_sleep.h"
#include "engine/show_with_retry.h"
#include "engine/sync_group.h"
#include "platform/kernel.h"

namespace tavro {

namespace {

#if TAVRO_TEST_SEAMS
std::atomic<size_t> g_peak{0};
std::atomic<size_t> g_bytes{kReverseBytes};
size_t ReverseBytes() { return g_bytes.load(); }
#else
constexpr size_t ReverseBytes() { return kReverseBytes; }
#endif

bool SameHead(const FrameHead &a, const FrameHead &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

size_t PictureBytes(int32_t width, int32_t height) {
  return width > 0 && height > 0 ? size_t(width) * size_t(height) * 3 / 2 : 0;
}

// Pictures a piece may hold at this size: all the bytes, at least one. A
// picture's buffer is given up once it is shown, so the piece below fills
// the room the shown one leaves; no buffer is taken beyond the bytes (see
// CanKeep).
uint32_t PieceLimit(int32_t width, int32_t height) {
  const size_t each = PictureBytes(width, height);
  if (each == 0) return 1;
  return static_cast<uint32_t>(std::max<size_t>(1, ReverseBytes() / each));
}

// The test build keeps the most any port held, for the tests and the
// benchmark of the bound.
void NotePeak([[maybe_unused]] const ReversePlay &r) {
#if TAVRO_TEST_SEAMS
  const size_t now = r.bytes_held();
  size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
#endif
}

// The buffers of a piece no longer needed go to the spares, for the next
// piece of the same picture size.
void Retire(ReversePlay &r, ReversePiece &p) {
  const size_t each = PictureBytes(p.width, p.height);
  if (each != r.spare_bytes) {
    r.spare.clear();
    r.spare_bytes = each;
  }
  for (auto &picture : p.pictures)
    if (picture) r.spare.push_back(std::move(picture));
  p = ReversePiece{};
}

// Whether a picture of this many bytes can be kept: a spare buffer of that
// size, or room under the bound for a new one.
bool CanKeep(const ReversePlay &r, size_t each) {
  if (each == r.spare_bytes && !r.spare.empty()) return true;
  // Spares of another size go before a new buffer is taken.
  const size_t in_pieces = r.bytes_held() - r.spare.size() * r.spare_bytes;
  return in_pieces + each <= std::max(ReverseBytes(), each);
}

std::unique_ptr<uint8_t[]> TakeBuffer(ReversePlay &r, size_t each) {
  if (each == r.spare_bytes && !r.spare.empty()) {
    std::unique_ptr<uint8_t[]> b = std::move(r.spare.back());
    r.spare.pop_back();
    return b;
  }
  if (each != r.spare_bytes) {
    r.spare.clear();
    r.spare_bytes = each;
  }
  if (!CanKeep(r, each)) return nullptr;
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[each]);
}

// Gives up the buffer of a picture shown: backward play never shows it again.
void GiveUp(ReversePlay &r, ReversePiece &p, uint32_t index) {
  p.given_up = std::min(p.given_up, index);
  std::unique_ptr<uint8_t[]> &picture = p.pictures[index - p.lo];
  if (!picture) return;
  if (PictureBytes(p.width, p.height) == r.spare_bytes) {
    r.spare.push_back(std::move(picture));
  } else {
    picture.reset();
  }
}

// The piece of the group with key frame `key` that ends with frame `top`.
ReversePiece PlanPiece(PlayPort &port, uint32_t key, uint32_t top) {
  ReversePiece p;
  p.valid = true;
  p.key = key;
  p.hi = top + 1;
  const uint32_t limit = PieceLimit(port.nWidth.load(), port.nHeight.load());
  p.lo = p.hi - key > limit ? p.hi - limit : key;
  p.next = key;
  p.heads.assign(p.hi - p.lo, FrameHead{});
  p.pictures.resize(p.hi - p.lo);
  return p;
}

// The key frame at or before frame index i.
uint32_t KeyBefore(PlayPort &port, uint32_t i) {
  KeyFramePos k{};
  if (!port.mp4File.GetPrevKeyFrame(i, kLookupFrameIndex, &k)) return 0;
  return std::min(k.nFrameIndex, i);
}

// The piece below p: the lower frames of its group, else the previous group.
ReversePiece PieceBelow(PlayPort &port, const ReversePiece &p) {
  if (!p.valid) return {};
  if (p.lo > p.key) return PlanPiece(port, p.key, p.lo - 1);
  if (p.key == 0) return {};
  return PlanPiece(port, KeyBefore(port, p.key - 1), p.key - 1);
}

// One frame of the piece's decode, from its key frame on. The reader is
// put on the key frame first, and again whenever someone else moved it.
// False when nothing is left to decode (the recording ended early: the
// piece then ends where its frames did).
bool DecodeStep(PlayPort &port, PlayBuffers &b, ReversePlay &r, ReversePiece &p) {
  if (p.done()) return false;
  if (!p.started || port.mp4File.VideoReadPosition() != p.read_position) {
    if (!port.mp4File.SeekVideoKeyFrame(p.key, kLookupFrameIndex)) {
      p.hi = p.next = std::max(p.lo, p.next);
      p.started = true;
      return false;
    }
    p.started = true;
    p.next = p.key;
    p.width = 0;
  }
  const FrameHead first = port.mp4File.FirstHead();
  if (!ReadFileVideoFrame(port, b)) {
    p.hi = std::max(p.lo, std::min(p.hi, p.next));
    p.next = p.hi;
    return false;
  }
  p.read_position = port.mp4File.VideoReadPosition();
  const uint32_t index = FrameIndex(b.head, first);
  if (p.width == 0 || IsKeyFrame(b.head)) {
    p.width = port.nWidth.load();
    p.height = port.nHeight.load();
  }
  if (index >= p.hi) {  // frames missing before the end of the piece
    p.next = p.hi;
    return false;
  }
  if (index < p.lo || b.head.nLength == 0) {
    DecodeOnly(port, b, b.head);
  } else {
    const size_t slot = index - p.lo;
    std::unique_ptr<uint8_t[]> &picture = p.pictures[slot];
    if (!picture) picture = TakeBuffer(r, PictureBytes(p.width, p.height));
    if (!picture) {
      DecodeOnly(port, b, b.head);
    } else {
      port.videoDecoder.Decode(b.frame.data(), static_cast<int32_t>(b.frame_length), kPictureYV12,
                               picture.get(), p.width, p.width, p.height);
      if (port.videoDecoder.wrote_picture()) {
        p.heads[slot] = b.head;
        NotePeak(r);
      } else {
        r.spare.push_back(std::move(picture));
      }
    }
  }
  p.next = std::max(p.next, index + 1);
  return true;
}

// The highest index at or below i the piece holds a picture of; false if
// none.
bool HighestAtOrBelow(const ReversePiece &p, uint32_t i, uint32_t *found) {
  if (!p.valid || i < p.lo || p.hi <= p.lo) return false;
  for (uint32_t j = std::min(i, p.hi - 1) + 1; j-- > p.lo;)
    if (p.pictures[j - p.lo]) {
      *found = j;
      return true;
    }
  return false;
}

bool Covers(const ReversePiece &p, uint32_t i) { return p.valid && i >= p.lo && i < p.hi; }

// Finds the picture of the highest frame at or below `target`, decoding
// what the piece holding it still lacks (all of it at once when no piece
// was ready: after a seek, at the start). False when there is none (the
// first frame was passed) or Stop came.
bool FindPicture(PlayPort &port, PlayBuffers &b, ReversePlay &r, uint32_t target, uint32_t *found) {
  for (;;) {
    // A seek may ask for a picture shown and given up already: the piece is
    // then decoded again.
    if (!Covers(r.shown, target) || target >= r.shown.given_up) {
      if (Covers(r.ahead, target)) {
        Retire(r, r.shown);
        r.shown = std::move(r.ahead);
        r.ahead = ReversePiece{};
      } else {
        Retire(r, r.shown);
        Retire(r, r.ahead);
        r.shown = PlanPiece(port, KeyBefore(port, target), target);
      }
    }
    while (!r.shown.done()) {
      if (port.bStop.load() != 0) return false;
      if (!DecodeStep(port, b, r, r.shown)) break;
    }
    r.shown.started = true;
    r.shown.next = std::max(r.shown.next, r.shown.hi);
    if (HighestAtOrBelow(r.shown, target, found)) return true;
    if (r.shown.lo == 0) return false;
    target = r.shown.lo - 1;  // frames missing: the piece below
  }
}

// Decodes ahead so the piece below is ready when the shown one runs out:
// its remaining decodes spread over the pictures left to show.
void DecodeAhead(PlayPort &port, PlayBuffers &b, ReversePlay &r, uint32_t shown_index) {
  if (!r.ahead.valid) r.ahead = PieceBelow(port, r.shown);
  if (!r.ahead.valid || r.ahead.done()) return;
  const uint32_t left_to_show = shown_index - r.shown.lo + 1;
  const uint32_t from = r.ahead.started ? r.ahead.next : r.ahead.key;
  const uint32_t to_decode = r.ahead.hi > from ? r.ahead.hi - from : 0;
  uint32_t steps = (to_decode + left_to_show - 1) / left_to_show;
  const size_t each = PictureBytes(port.nWidth.load(), port.nHeight.load());
  while (steps-- > 0 && port.bStop.load() == 0) {
    // A picture to keep waits for room: the pictures still to be shown
    // give theirs up one by one.
    const bool keeps = r.ahead.started && r.ahead.next >= r.ahead.lo &&
                       port.mp4File.VideoReadPosition() == r.ahead.read_position;
    if (keeps && !CanKeep(r, each)) break;
    if (!DecodeStep(port, b, r, r.ahead)) break;
  }
}

// What to show next: the picture before the port's current one.
// kNone: the port stands on the first picture.
constexpr int64_t kNone = -1;

int64_t NextTarget(PlayPort &port, PlayBuffers &b, ReversePlay &r) {
  const FrameHead first = port.mp4File.FirstHead();
  const FrameHead current = port.videoHead.get();
  const uint32_t seeks = port.nSeekCount.load();
  const bool ours = r.following && SameHead(current, r.last_shown);
  const bool moved = ours && seeks != r.seek_count;
  r.seek_count = seeks;
  if (!ours) r.end_posted = false;
  if (moved) {
    // A position export moved the reader: the key frame it found is shown.
    Retire(r, r.shown);
    Retire(r, r.ahead);
    r.end_posted = false;
    if (ReadFileVideoFrame(port, b)) return FrameIndex(b.head, first);
  }
  if (current.nStartCode != kFrameHeadStartCode) return port.mp4File.TotalFrames();  // from the end
  const uint32_t index = FrameIndex(current, first);
  return index == 0 ? kNone : int64_t{index} - 1;
}

int64_t IntervalBetween(const FrameHead &later, const FrameHead &earlier) {
  const uint32_t diff = FrameTimeDiff(later, earlier);
  return diff > kMaxFrameIntervalMs ? kDefaultFrameIntervalMs : int64_t{diff};
}

// The group's clock stands below the stamp (it has passed the picture,
// going backward).
bool ClockBelow(SyncGroup &g, uint64_t stamp) {
  uint64_t clock = 0;
  return g.Now(platform::Clock::now_ns(), &clock) && clock < stamp;
}

// After a picture is shown, the one before it is due once the group's clock
// is below the shown one's stamp. The wait ends early when the port is
// paused, turned, stopped, asked for something or leaves the group.
void WaitBelow(PlayPort &port, SyncGroup &g, uint64_t stamp) {
  while (port.bStop.load() == 0 && !ClockBelow(g, stamp) && !RequestPending(port) &&
         port.bPause.load() == 0 && port.nDirection.load() == -1 && PacingGroup(port) == &g) {
    const uint64_t just_below = stamp > 0 ? stamp - 1 : 0;
    WaitForGroup(port, g, g.WallAt(just_below, platform::Clock::now_ns()));
  }
}

// At the first picture: the end message, or in a group, every member's
// once all of them have ended.
void TellEnd(PlayPort &port) {
  SyncGroup *g = PacingGroup(port);
  if (!g) {
    port.mp4File.PostEndMessage();
    return;
  }
  if (g->MemberEnded(static_cast<uint32_t>(port.nPort.load()))) PostMembersEndMessages(*g);
}

}  // namespace

size_t ReversePlay::pictures_held() const {
  size_t n = spare.size();
  for (const ReversePiece *p : {&shown, &ahead})
    for (const auto &picture : p->pictures) n += picture ? 1 : 0;
  return n;
}

size_t ReversePlay::bytes_held() const {
  size_t n = spare.size() * spare_bytes;
  for (const ReversePiece *p : {&shown, &ahead})
    for (const auto &picture : p->pictures) n += picture ? PictureBytes(p->width, p->height) : 0;
  return n;
}

void ReversePlay::Clear() {
  shown = ReversePiece{};
  ahead = ReversePiece{};
  spare.clear();
  spare_bytes = 0;
  following = false;
  end_posted = false;
}

#if TAVRO_TEST_SEAMS
size_t ReversePeakBytes() { return g_peak.load(); }
void ResetReversePeak() { g_peak = 0; }
void SetReverseBytes(size_t bytes) { g_bytes = bytes ? bytes : kReverseBytes; }
#endif

int32_t ReverseLoop(PlayPort &port, PlayBuffers &b) {
  ReversePlay &r = b.reverse;
  port.sound.Mute();
  port.bTrickMode = 1;
  const FrameHead before = port.videoHead.get();
  const int64_t target = NextTarget(port, b, r);
  uint32_t index = 0;
  if (target == kNone || !FindPicture(port, b, r, static_cast<uint32_t>(target), &index)) {
    if (port.bStop.load() != 0) return 1;
    // At the first picture: stay on it, paused, and say so once.
    port.bPause = 1;
    if (!r.end_posted) TellEnd(port);
    r.end_posted = true;
    r.following = true;
    r.last_shown = port.videoHead.get();
    return 0;
  }
  const ReversePiece &p = r.shown;
  const FrameHead head = p.heads[index - p.lo];
  const uint8_t *picture = p.pictures[index - p.lo].get();
  port.nWidth = p.width;
  port.nHeight = p.height;
  port.videoHead.set(head);
  r.last_shown = head;
  r.following = true;
  r.end_posted = false;
  SyncGroup *group = PacingGroup(port);
  // In a group, a picture the clock has already gone below is passed over
  // unshown: a member that cannot keep up drops pictures.
  const bool passed = group && ClockBelow(*group, FrameStampUs(head));
  if (!passed) {
    if (port.bDecCallBack.load() == 1)
      DeliverPictureToDecodeCallbacks(port, b, head, picture);
    else if (ShowPictureWithRetry(port, picture) == 1)
      return 1;
  }
  GiveUp(r, r.shown, index);
  DecodeAhead(port, b, r, index);
  // The reader stands wherever the decode ahead left it: the forward loops
  // put the decoder back on the picture shown before they read on.
  b.lag = {true, index, port.mp4File.VideoReadPosition()};
  if (port.bDecCallBack.load() == 1 || passed) return 0;  // as fast as the pictures come
  if (group) {
    WaitBelow(port, *group, FrameStampUs(head));
    return port.bStop.load() != 0 ? 1 : 0;
  }
  const int64_t interval =
      ScaleInterval(before.nStartCode == kFrameHeadStartCode ? IntervalBetween(before, head)
                                                             : kDefaultFrameIntervalMs,
                    0, port.nSpeed.load(), port.sysHead.get().nStreamType);
  SleepUntilUnlessStopped(port, b.pacing.Next(platform::Clock::now_ns(), interval));
  return port.bStop.load() != 0 ? 1 : 0;
}

}  // namespace tavro

#include "engine/group_loop.h"

#include <algorithm>
#include <utility>

#include "engine/frame_interval.h"
#include "engine/frame_source.h"
#include "engine/open_mode.h"
#include "engine/picture_output.h"
#include "engine/play_buffers.h"
#include "engine/play_port.h"
#include "engine/play_requests.h"
#include "engine/sync_group.h"
#include "platform/kernel.h"

namespace tavro {

namespace {

constexpr uint64_t kNsPerMs = 1000000;
// A picture found due this much past its stamp may have a later one due
// too: the member reads on before it shows anything.
constexpr uint64_t kLateUs = 10000;

// Whether the reader is still where this loop left it: any other loop that
// read or sought moved it (or counted a seek), and the frame ahead is
// then not the next one.
bool InPlace(PlayPort &port, const GroupAhead &a) {
  return a.placed && a.seek_count == port.nSeekCount.load() &&
         a.read_position == port.mp4File.VideoReadPosition();
}

void Place(PlayPort &port, GroupAhead &a) {
  a.placed = true;
  a.seek_count = port.nSeekCount.load();
  a.read_position = port.mp4File.VideoReadPosition();
}

// Reads the next frame with a picture into `into`, without decoding it.
// False at the end of the recording (or at Stop).
bool ReadFrame(PlayPort &port, PlayBuffers &b, GroupAhead &a, GroupFrame &into) {
  while (port.bStop.load() == 0) {
    if (!TakeVideoFrame(port, b)) return false;
    // The normal loop's rule for frames out of order or after a loss.
    if (!AcceptFrame(b.head, a.last_read).accepted) continue;
    a.last_read = b.head;
    if (b.head.nLength == 0) continue;  // nothing to decode
    std::swap(b.frame, into.bytes);
    if (b.frame.size() < kFrameBufferBytes) b.frame.resize(kFrameBufferBytes);
    into.length = b.frame_length;
    into.head = b.head;
    into.width = port.nWidth.load();
    into.height = port.nHeight.load();
    return true;
  }
  return false;
}

// Decodes a frame read ahead, into the surface and shown when `show` (as
// the normal loop does: without a surface it is only decoded), else only
// decoded. The port's picture size is the reader's again afterwards, as
// the next frame read may depend on it.
void Decode(PlayPort &port, PlayBuffers &b, GroupFrame &f, bool show) {
  const int32_t width = port.nWidth.load(), height = port.nHeight.load();
  port.nWidth = f.width;
  port.nHeight = f.height;
  std::swap(b.frame, f.bytes);
  b.frame_length = f.length;
  if (show) port.videoHead.set(f.head);
  if (!show || !DecodeAndShow(port, b, f.head)) DecodeOnly(port, b, f.head);
  port.nWidth = width;
  port.nHeight = height;
}

// The member that plays sound keeps the group's clock on what is heard:
// outside the band the clock moves a step toward it; too far away, the
// sound is moved to the picture instead.
void FollowSound(PlayPort &port, SyncGroup &g, const FrameHead &shown) {
  if (port.bSoundStop.load() != 0 || !port.hSoundThread.running() || port.nSpeed.load() != 0 ||
      port.bSoundSuspended.load() == 1 || port.sysHead.get().nStreamType != kStreamVideoAudio)
    return;
  const FrameHead audio = port.audioHead.get();
  if (audio.nStartCode != kFrameHeadStartCode) return;
  const int64_t d = HeadDifference(shown, audio) + kSoundLatencyMs;
  if (d > kResyncMs || d < -kResyncMs)
    port.mp4File.SyncAudioPos();
  else if (d > kSyncBandMs)
    g.Nudge(-kSyncStepMs * 1000);
  else if (d < -kSyncBandMs)
    g.Nudge(kSyncStepMs * 1000);
}

void TellEnded(PlayPort &port, SyncGroup &g) {
  if (g.MemberEnded(static_cast<uint32_t>(port.nPort.load()))) PostMembersEndMessages(g);
}

// Shows the frame ahead, which is due at `clock`. Found late, the frames
// after it may be due as well: the last of them at or before the clock is
// shown, the rest only decoded, each in its order.
void ShowDue(PlayPort &port, PlayBuffers &b, SyncGroup &g, uint64_t clock) {
  GroupAhead &a = b.group;
  bool spare = false;
  if (clock - FrameStampUs(a.next.head) > kLateUs) {
    while (ReadFrame(port, b, a, a.spare)) {
      if (FrameStampUs(a.spare.head) > clock) {
        spare = true;
        break;
      }
      Decode(port, b, a.next, false);  // passed over: dropped
      std::swap(a.next, a.spare);
      g.Now(platform::Clock::now_ns(), &clock);
    }
    if (port.bStop.load() != 0) return;
    Place(port, a);
  }
  Decode(port, b, a.next, true);
  FollowSound(port, g, a.next.head);
  if (spare)
    std::swap(a.next, a.spare);
  else
    a.valid = false;
}

}  // namespace

void WaitForGroup(PlayPort &port, SyncGroup &g, uint64_t deadline_ns) {
  const uint32_t generation = g.generation();
  const int32_t direction = port.nDirection.load();
  const uint64_t longest = platform::Clock::now_ns() + uint64_t{kGroupWaitMs} * kNsPerMs;
  port.stopSignal.SleepUntil(port.bStop, std::min(deadline_ns, longest), [&] {
    return g.generation() != generation || RequestPending(port) || port.bPause.load() == 1 ||
           port.bFastBack.load() == 1 || port.nDirection.load() != direction || GroupOf(port) != &g;
  });
}

void GroupLoop(PlayPort &port, PlayBuffers &b, SyncGroup &g) {
  GroupAhead &a = b.group;
  if (!InPlace(port, a)) {
    a.valid = false;
    a.ended = false;
    a.last_read = port.videoHead.get();
    g.MemberResumed(static_cast<uint32_t>(port.nPort.load()));
  }
  if (!a.valid && !a.ended) {
    a.valid = ReadFrame(port, b, a, a.next);
    if (port.bStop.load() != 0) return;
    Place(port, a);
    if (!a.valid) {
      a.ended = true;
      TellEnded(port, g);
    }
  }
  if (a.ended) {
    WaitForGroup(port, g, kNever);
    return;
  }

  uint64_t now = platform::Clock::now_ns();
  uint64_t clock = 0;
  if (!g.Now(now, &clock)) {
    WaitForGroup(port, g, kNever);
    return;
  }
  const uint64_t stamp = FrameStampUs(a.next.head);
  if (stamp > clock) {
    WaitForGroup(port, g, g.WallAt(stamp, now));
    return;
  }

  ShowDue(port, b, g, clock);
}

void ShowLeftAhead(PlayPort &port, PlayBuffers &b) {
  GroupAhead &a = b.group;
  if (!a.valid) return;
  a.valid = false;
  // Decoded and shown in any case: the decoder must see every frame read.
  if (InPlace(port, a))
    Decode(port, b, a.next, port.nDirection.load() == 1 && port.bDecCallBack.load() == 0);
}

bool GroupCatchUp(PlayPort &port, PlayBuffers &b, SyncGroup &g) {
  GroupAhead &a = b.group;
  if (port.nDirection.load() != 1 || !a.valid || !InPlace(port, a)) return false;
  uint64_t clock = 0;
  if (!g.Now(platform::Clock::now_ns(), &clock) || FrameStampUs(a.next.head) > clock) return false;
  ShowDue(port, b, g, clock);
  return true;
}

}  // namespace tavro

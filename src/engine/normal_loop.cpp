#include "engine/normal_loop.h"

#include "engine/deadline_clock.h"
#include "engine/frame_interval.h"
#include "engine/frame_source.h"
#include "engine/picture_output.h"
#include "engine/play_buffers.h"
#include "engine/play_port.h"
#include "engine/port_sleep.h"
#include "platform/kernel.h"

namespace tavro {

namespace {

constexpr int64_t kNoFrameSleepMs = 4;

// Stream mode 2 steers toward the sound the port itself plays; every other
// mode toward the reference port's sound, or else its picture.
int64_t Synchronise(PlayPort &port, int64_t interval) {
  const bool auto_sync = Library().bAutoSync.load() == 1;
  const FrameHead video = port.videoHead.get();
  if (port.nOpenMode.load() == kOpenModeStreamQueuePaced) {
    if (port.sysHead.get().nStreamType == kStreamVideoAudio && port.bSoundStop.load() == 0 &&
        auto_sync)
      return Nudge(interval, HeadDifference(video, port.audioHead.get()) + kSoundLatencyMs);
    return interval;
  }
  if (port.bSoundSuspended.load() == 1) return interval;
  const uint32_t reference = static_cast<uint32_t>(Library().nSyncPort.load());
  if (!ValidPort(reference)) return interval;
  PlayPort &r = Port(reference);
  if (r.sysHead.get().nStreamType == kStreamVideoAudio && r.bSoundStop.load() == 0 && auto_sync) {
    const int64_t d = HeadDifference(video, r.audioHead.get()) + kSoundLatencyMs;
    if (d > kResyncMs || d < -kResyncMs) port.mp4File.SyncAudioPos();
    return Nudge(interval, d);
  }
  if (r.bStop.load() == 0 && auto_sync) return Nudge(interval, HeadDifference(video, r.videoHead.get()));
  return interval;
}

// Waits until the next picture is due (see DeadlineClock). Without deadline
// pacing the wait is the interval less the time this frame took so far, in
// whole ms, as it was first built; kept for the drift measurement.
void WaitForNextPicture(PlayPort &port, PlayBuffers &b, uint64_t frame_start_ns, int64_t interval) {
  if (DeadlinePacingEnabled()) {
    SleepUntilUnlessStopped(port, b.pacing.Next(platform::Clock::now_ns(), interval));
    return;
  }
  const int64_t elapsed_ms = static_cast<int64_t>((platform::Clock::now_ns() - frame_start_ns) / 1000000u);
  if (interval > elapsed_ms) SleepUnlessStopped(port, interval - elapsed_ms);
}

}  // namespace

void NormalLoop(PlayPort &port, PlayBuffers &b) {
  const uint64_t t0 = platform::Clock::now_ns();

  if (!TakeVideoFrame(port, b)) {
    // A recording of sound alone never gives a picture: muting here would
    // silence the sound it is playing.
    if (port.sysHead.get().nStreamType != kStreamAudio) port.sound.Mute();
    SleepUnlessStopped(port, kNoFrameSleepMs);
    return;
  }

  const Acceptance a = AcceptFrame(b.head, port.videoHead.get());
  if (!a.accepted) {
    SleepUnlessStopped(port, kNoFrameSleepMs);
    return;
  }
  const FrameHead head = b.head;
  port.videoHead.set(head);

  if (port.bDecCallBack.load() == 1) {
    DeliverToDecodeCallbacks(port, b, head);
    return;  // as fast as the source gives frames
  }

  int64_t interval = ScaleInterval(a.interval_ms, port.nOpenMode.load(), port.nSpeed.load(),
                                   port.sysHead.get().nStreamType);

  if (SkippedByThrowSetting(port.nThrowBFrame.load(), head.nFrameNum)) {
    DecodeOnly(port, b, head);
  } else if (!DecodeAndShow(port, b, head)) {
    // No surface: keep the decoder's references and do not wait.
    DecodeOnly(port, b, head);
    return;
  }

  if (port.nOpenMode.load() == kOpenModeStreamQueuePaced)
    interval = ApplyQueueRule(interval, port.buffer.GetVideoCount());
  interval = Synchronise(port, interval);

  WaitForNextPicture(port, b, t0, interval);
}

}  // namespace tavro

// Before the go-to and step-back bodies run, the play thread has put the
// reader on the key frame at or before the target. They read on from there,
// decode the frames before the target without showing them, so that the
// decoder holds the references the target needs, and show (or, in
// decode-callback mode, deliver) the target alone.
#include "engine/trick_loops.h"

#include "codec/video_decoder.h"
#include "engine/frame_source.h"
#include "engine/picture_cache.h"
#include "engine/picture_output.h"
#include "engine/play_buffers.h"
#include "engine/play_port.h"
#include "engine/port_sleep.h"
#include "engine/show_with_retry.h"

namespace tavro {

namespace {

constexpr int64_t kNoStepFrameSleepMs = 4;

// Which frames lie before the target of a go-to or step-back body.
enum class TargetBy { kFrameIndex, kPlayedTime };

bool BeforeTarget(const FrameHead &head, const FrameHead &first, TargetBy by, uint32_t goal) {
  if (by == TargetBy::kFrameIndex) return FrameIndex(head, first) < goal;
  return FrameTimeDiff(head, first) < goal;
}

// Reads the next frame of the recording; its header becomes the current one.
bool ReadCurrent(PlayPort &port, PlayBuffers &b) {
  if (!ReadFileVideoFrame(port, b)) return false;
  port.videoHead.set(b.head);
  return true;
}

// Reads and decodes without output up to the first frame at or past the
// target, then shows or delivers it. 1 when Stop was seen while showing.
int32_t ServeTarget(PlayPort &port, PlayBuffers &b, TargetBy by, uint32_t goal) {
  const FrameHead first = port.mp4File.FirstHead();
  b.lag = {};  // everything from the key frame on is decoded again
  if (!ReadCurrent(port, b)) return 0;
  while (BeforeTarget(b.head, first, by, goal)) {
    DecodeOnly(port, b, b.head);
    if (!ReadCurrent(port, b)) return 0;  // the recording ended first: nothing shown
  }
  // The decoder's references are those of the target now; what follows
  // decodes on from them.
  if (port.bDecCallBack.load() == 1) {
    DeliverToDecodeCallbacks(port, b, b.head);
    return 0;
  }
  return ShowWithRetry(port, b, b.head);
}

// ---- step back through the picture cache ----

// The step back with the cache: the frames from the key frame to the
// target are read first without decoding. When the cache holds the
// target's picture it is shown from there; the decoder is then behind the
// reader until CatchUpDecoder runs. Otherwise the reader goes back to the
// key frame and the frames are decoded as without the cache, each picture
// kept for the steps that follow.
int32_t CachedStepBack(PlayPort &port, PlayBuffers &b, uint32_t goal) {
  const FrameHead first = port.mp4File.FirstHead();
  if (b.pictures_seek_count != port.nSeekCount.load()) {
    b.pictures.Clear();
    b.pictures_seek_count = port.nSeekCount.load();
  }
  if (!ReadCurrent(port, b)) return 0;
  const FrameHead key = b.head;
  b.pictures.Begin(key, port.nWidth.load(), port.nHeight.load());
  while (FrameIndex(b.head, first) < goal)
    if (!ReadCurrent(port, b)) return 0;  // nothing shown, nothing decoded
  if (const uint8_t *picture = b.pictures.Find(b.head)) {
    b.lag = {true, goal, port.mp4File.VideoReadPosition()};
    return ShowPictureWithRetry(port, picture);
  }

  if (!port.mp4File.SeekVideoKeyFrame(goal, kLookupFrameIndex)) return 0;
  b.lag = {};
  const int32_t width = port.nWidth.load(), height = port.nHeight.load();
  while (ReadCurrent(port, b)) {
    const uint32_t index = FrameIndex(b.head, first);
    const bool target = index >= goal;
    uint8_t *slot = nullptr;
    if (b.head.nLength > 0 && width == b.pictures.width() && height == b.pictures.height() &&
        !b.pictures.Find(b.head))
      slot = b.pictures.Reserve(b.head, index, goal);
    if (!slot) {
      if (target) return ShowWithRetry(port, b, b.head);
      DecodeOnly(port, b, b.head);
      continue;
    }
    port.videoDecoder.Decode(b.frame.data(), static_cast<int32_t>(b.frame_length), kPictureYV12, slot,
                             width, width, height);
    const bool wrote = port.videoDecoder.wrote_picture();
    if (wrote) b.pictures.Commit();
    if (target) return ShowPictureWithRetry(port, wrote ? slot : nullptr);
  }
  return 0;  // the recording ended before the target
}

// Common end of the go-to and step-back bodies: the sound resumes from the
// new position.
void AlignSound(PlayPort &port) { port.mp4File.SyncAudioPos(); }

}  // namespace

int32_t GotoFrameLoop(PlayPort &port, PlayBuffers &b) {
  b.pictures.Clear();
  if (ServeTarget(port, b, TargetBy::kFrameIndex, port.nGotoFrame.load()) == 1) return 1;
  AlignSound(port);
  port.bGotoFrameReq = 0;
  port.bTrickMode = 0;
  return 0;
}

int32_t GotoTimeLoop(PlayPort &port, PlayBuffers &b) {
  b.pictures.Clear();
  if (ServeTarget(port, b, TargetBy::kPlayedTime, port.nGotoTime.load()) == 1) return 1;
  AlignSound(port);
  port.bGotoTimeReq = 0;
  port.bTrickMode = 0;
  return 0;
}

int32_t StepBackLoop(PlayPort &port, PlayBuffers &b) {
  const uint32_t goal = port.nGotoFrame.load();
  const bool cached = PictureCacheEnabled() && port.bDecCallBack.load() == 0;
  const int32_t r = cached ? CachedStepBack(port, b, goal) : ServeTarget(port, b, TargetBy::kFrameIndex, goal);
  if (r == 1) return 1;
  AlignSound(port);
  port.bStepBackReq = 0;  // bTrickMode stays 1: the port stays paused on the frame
  return 0;
}

int32_t StepLoop(PlayPort &port, PlayBuffers &b) {
  const bool got = TakeVideoFrame(port, b);
  if (!got) {
    port.bPause = 1;
    port.bStepReq = 0;
    SleepUnlessStopped(port, kNoStepFrameSleepMs);
    return 0;
  }
  port.videoHead.set(b.head);
  if (port.bDecCallBack.load() == 1) {
    DeliverToDecodeCallbacks(port, b, b.head);
  } else if (ShowWithRetry(port, b, b.head) == 1) {
    return 1;
  }
  port.bPause = 1;
  port.bStepReq = 0;
  return 0;
}

void PauseRefresh(PlayPort &port) { ShowAgain(port); }

}  // namespace tavro

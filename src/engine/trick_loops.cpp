// Before the go-to and step-back bodies run, the play thread has put the
// reader on the key frame at or before the target. They read on from there,
// decode the frames before the target without showing them, so that the
// decoder holds the references the target needs, and show (or, in
// decode-callback mode, deliver) the target alone.
#include "engine/trick_loops.h"

#include "codec/video_decoder.h"
#include "engine/burst_fill.h"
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

// The buffer to decode frame `head` into for the cache, or null when the
// picture is not to be kept (not asked, no payload, a size the cache does
// not hold, already kept, no room).
uint8_t *KeepSlot(PlayPort &port, PlayBuffers &b, uint32_t index, uint32_t target) {
  PictureCache &c = b.pictures;
  if (b.head.nLength == 0 || port.nWidth.load() != c.width() || port.nHeight.load() != c.height() ||
      c.Find(b.head))
    return nullptr;
  return c.Reserve(b.head, index, target);
}

// From the frame just read (the key frame after the seek) on: decodes
// without output up to the first frame at or past the target, then shows
// it, or in decode-callback mode delivers it. With `keep`, each picture is
// decoded into the cache instead, so that the steps back that follow find
// it there; the decoder's state is the same either way. 1 when Stop was
// seen while showing.
int32_t DecodeToTarget(PlayPort &port, PlayBuffers &b, TargetBy by, uint32_t goal, bool keep) {
  const FrameHead first = port.mp4File.FirstHead();
  if (keep) b.pictures.Begin(b.head, port.nWidth.load(), port.nHeight.load());
  const uint32_t target_index = by == TargetBy::kFrameIndex ? goal : UINT32_MAX;
  for (;;) {
    const bool target = !BeforeTarget(b.head, first, by, goal);
    if (target && port.bDecCallBack.load() == 1) {
      DeliverToDecodeCallbacks(port, b, b.head);
      return 0;
    }
    uint8_t *slot = keep ? KeepSlot(port, b, FrameIndex(b.head, first), target_index) : nullptr;
    if (!slot) {
      if (target) return ShowWithRetry(port, b, b.head);
      DecodeOnly(port, b, b.head);
    } else {
      const int32_t width = port.nWidth.load(), height = port.nHeight.load();
      port.videoDecoder.Decode(b.frame.data(), static_cast<int32_t>(b.frame_length), kPictureYV12, slot,
                               width, width, height);
      const bool wrote = port.videoDecoder.wrote_picture();
      if (wrote) b.pictures.Commit();
      if (target) return ShowPictureWithRetry(port, wrote ? slot : nullptr);
    }
    if (!ReadCurrent(port, b)) return 0;  // the recording ended first: nothing shown
  }
}

// The go-to bodies and the step back without the cache: everything from
// the key frame on is decoded again. The go-to bodies keep no pictures: a
// seek would then cost a copy a frame (a third more at 1920 x 1080) and
// hold a group of pictures on every port that seeks, not only on those
// that step back.
int32_t ServeTarget(PlayPort &port, PlayBuffers &b, TargetBy by, uint32_t goal, bool keep) {
  b.lag = {};
  if (!ReadCurrent(port, b)) return 0;
  return DecodeToTarget(port, b, by, goal, keep);
}

// Pictures are kept for stepping back unless switched off, and never in
// decode-callback mode, where the loops run exactly as without a cache.
bool KeepPictures(PlayPort &port) { return PictureCacheEnabled() && port.bDecCallBack.load() == 0; }

// The step back with the cache: the frames from the key frame to the
// target are read first without decoding. When the cache holds the
// target's picture it is shown from there; the decoder is then behind the
// reader until CatchUpDecoder runs. Otherwise the reader goes back to the
// key frame and the frames are decoded on the burst decoder, each picture
// kept for the steps that follow (or, without one, as without the cache).
int32_t CachedStepBack(PlayPort &port, PlayBuffers &b, uint32_t goal) {
  const FrameHead first = port.mp4File.FirstHead();
  if (b.pictures_seek_count != port.nSeekCount.load()) DropPictures(port, b);
  if (!ReadCurrent(port, b)) return 0;
  b.pictures.Begin(b.head, port.nWidth.load(), port.nHeight.load());
  while (FrameIndex(b.head, first) < goal)
    if (!ReadCurrent(port, b)) return 0;  // nothing shown, nothing decoded
  if (const uint8_t *picture = b.pictures.Find(b.head)) {
    b.lag = {true, goal, port.mp4File.VideoReadPosition()};
    return ShowPictureWithRetry(port, picture);
  }
  if (!port.mp4File.SeekVideoKeyFrame(goal, kLookupFrameIndex)) return 0;
  int32_t shown = 0;
  if (FillPicturesByBurst(port, b, goal, &shown)) return shown;
  if (!port.mp4File.SeekVideoKeyFrame(goal, kLookupFrameIndex)) return 0;
  return ServeTarget(port, b, TargetBy::kFrameIndex, goal, true);
}

// Common end of the go-to and step-back bodies: the sound resumes from the
// new position.
void AlignSound(PlayPort &port) { port.mp4File.SyncAudioPos(); }

}  // namespace

int32_t GotoFrameLoop(PlayPort &port, PlayBuffers &b) {
  DropPictures(port, b);  // a seek: the pictures kept so far go
  if (ServeTarget(port, b, TargetBy::kFrameIndex, port.nGotoFrame.load(), false) == 1) return 1;
  AlignSound(port);
  port.bGotoFrameReq = 0;
  port.bTrickMode = 0;
  return 0;
}

int32_t GotoTimeLoop(PlayPort &port, PlayBuffers &b) {
  DropPictures(port, b);
  if (ServeTarget(port, b, TargetBy::kPlayedTime, port.nGotoTime.load(), false) == 1) return 1;
  AlignSound(port);
  port.bGotoTimeReq = 0;
  port.bTrickMode = 0;
  return 0;
}

int32_t StepBackLoop(PlayPort &port, PlayBuffers &b) {
  const uint32_t goal = port.nGotoFrame.load();
  const int32_t r = KeepPictures(port) ? CachedStepBack(port, b, goal)
                                       : ServeTarget(port, b, TargetBy::kFrameIndex, goal, false);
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

// In decode-callback mode the renderer is not touched, paused or not.
void PauseRefresh(PlayPort &port) {
  if (port.bDecCallBack.load() == 1) return;
  ShowAgain(port);
}

}  // namespace tavro

#include "engine/live_loop.h"

#include "engine/frame_interval.h"
#include "engine/frame_source.h"
#include "engine/picture_output.h"
#include "engine/play_buffers.h"
#include "engine/play_port.h"
#include "engine/port_sleep.h"

namespace tavro {

namespace {
constexpr int64_t kRejectedFrameSleepMs = 4;
}  // namespace

void LiveLoop(PlayPort &port, PlayBuffers &b) {
  // The take itself waits (bounded, and ended by Stop) when nothing is
  // queued: that wait is the loop's only pacing.
  if (!TakeVideoFrame(port, b)) return;

  const Acceptance a = AcceptFrame(b.head, port.videoHead.get());
  if (!a.accepted) {
    SleepUnlessStopped(port, kRejectedFrameSleepMs);
    return;
  }
  const FrameHead head = b.head;
  port.videoHead.set(head);

  if (port.bDecCallBack.load() == 1) {
    DeliverToDecodeCallbacks(port, b, head);
    return;
  }
  // H.264 needs every frame decoded; a picture a newer one would replace
  // at once is not worth its show.
  const bool superseded = port.buffer.GetVideoCount() > 0;
  if (superseded || SkippedByThrowSetting(port.nThrowBFrame.load(), head.nFrameNum)) {
    DecodeOnly(port, b, head);
  } else if (!DecodeAndShow(port, b, head)) {
    DecodeOnly(port, b, head);  // no surface: keep the decoder's references
  }
}

}  // namespace tavro

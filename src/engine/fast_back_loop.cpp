// Each call jumps to the key frame before the current frame, reads it and
// shows it; the header it leaves in videoHead is where the next call starts,
// so successive calls walk the key frames toward the start.
#include "engine/fast_back_loop.h"

#include "engine/frame_source.h"
#include "engine/picture_output.h"
#include "engine/play_buffers.h"
#include "engine/play_port.h"
#include "engine/port_sleep.h"
#include "engine/show_with_retry.h"

namespace tavro {

namespace {
constexpr int64_t kQuickStepMs = 20;
constexpr int64_t kStepMs = 40;
constexpr int64_t kFailedReadSleepMs = 4;
}  // namespace

int32_t FastBackLoop(PlayPort &port, PlayBuffers &b) {
  if (!SleepUnlessStopped(port, port.bFastBackQuick.load() == 1 ? kQuickStepMs : kStepMs))
    return 0;  // Stop came: the pass ends and the thread with it

  const uint32_t i = FrameIndex(port.videoHead.get(), port.mp4File.FirstHead());
  if (i <= 1) {
    // The start is reached: the port stays in fast backward and says so on
    // every call until Play or Stop.
    if (auto end = reinterpret_cast<TavroFastBackEndCallBack>(port.pFastBackEnd.load()))
      end(port.nPort.load());
    return 0;
  }

  DropPictures(port, b);
  b.lag = {};  // a key frame comes next
  port.mp4File.SeekKeyFrame(i - 1, kLookupFrameIndex);
  port.mp4File.SyncAudioPos();
  if (!ReadFileVideoFrame(port, b)) {
    port.sound.Mute();
    SleepUnlessStopped(port, kFailedReadSleepMs);
    return 0;
  }
  port.videoHead.set(b.head);

  if (port.bDecCallBack.load() == 1 && port.pDecCallBack.load() != nullptr) {
    DeliverToDecodeCallbacks(port, b, b.head);
    return 0;
  }
  return ShowWithRetry(port, b, b.head);
}

}  // namespace tavro

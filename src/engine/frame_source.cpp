#include "engine/frame_source.h"

#include "engine/play_buffers.h"
#include "engine/play_port.h"
#include "engine/port_sleep.h"

namespace tavro {

namespace {
constexpr int64_t kClosedStreamSleepMs = 40;
}

bool TakeVideoFrame(PlayPort &port, PlayBuffers &b) {
  uint32_t width = static_cast<uint32_t>(port.nWidth.load());
  uint32_t height = static_cast<uint32_t>(port.nHeight.load());
  uint32_t length = 0;
  bool got = false;
  if (port.nOpenMode.load() == 0) {
    got = port.mp4File.ReadVideoFrame(&width, &height, b.frame.data(), &length, &b.head) == 1;
  } else if (!port.buffer.IsOpen()) {
    SleepUnlessStopped(port, kClosedStreamSleepMs);
    return false;
  } else {
    got = port.buffer.GetVideoFrame(&b.head, &width, b.frame.data(), &length, &height,
                                    &port.bStop) == 1;
  }
  if (!got) return false;
  port.nWidth = static_cast<int32_t>(width);
  port.nHeight = static_cast<int32_t>(height);
  b.frame_length = length;
  return true;
}

}  // namespace tavro

/*
 * Fills the play thread's shared buffers with one undecoded frame, from the recording or the
 * stream queue by open mode. Size and length are stored through Keep only after a successful read.
 * For a recording, any pending decoder lag is worked off first.
 */
#include "engine/frame_source.h"

#include "engine/picture_output.h"
#include "engine/play_buffers.h"
#include "engine/play_port.h"
#include "engine/port_sleep.h"

namespace tavro {

namespace {
constexpr int64_t kClosedStreamSleepMs = 40;

void Keep(PlayPort &port, PlayBuffers &b, uint32_t width, uint32_t height, uint32_t length) {
  port.nWidth = static_cast<int32_t>(width);
  port.nHeight = static_cast<int32_t>(height);
  b.frame_length = length;
}
}  // namespace

bool ReadFileVideoFrame(PlayPort &port, PlayBuffers &b) {
  uint32_t width = static_cast<uint32_t>(port.nWidth.load());
  uint32_t height = static_cast<uint32_t>(port.nHeight.load());
  uint32_t length = 0;
  if (port.mp4File.ReadVideoFrame(&width, &height, b.frame.data(), &length, &b.head) != 1) return false;
  Keep(port, b, width, height, length);
  return true;
}

void CatchUpDecoder(PlayPort &port, PlayBuffers &b) {
  if (!b.lag.pending) return;
  const PlayBuffers::DecoderLag lag = b.lag;
  // Cleared before the early returns below, so a lag is tried once at most.
  b.lag = {};
  if (port.mp4File.VideoReadPosition() != lag.position) return;  // moved since: a key frame comes next
  if (!port.mp4File.SeekVideoKeyFrame(lag.goal, kLookupFrameIndex)) return;
  const FrameHead first = port.mp4File.FirstHead();
  while (ReadFileVideoFrame(port, b)) {
    DecodeOnly(port, b, b.head);
    // With goal 120 and the key frame at 100, frames 100 to 120 are decoded and the next read
    // gives 121.
    if (FrameIndex(b.head, first) >= lag.goal) break;
  }
}

bool TakeVideoFrame(PlayPort &port, PlayBuffers &b) {
  if (port.nOpenMode.load() == kOpenModeFile) {
    // Must precede the read: catching up overwrites the same b.frame and b.head.
    CatchUpDecoder(port, b);
    return ReadFileVideoFrame(port, b);
  }
  if (!port.buffer.IsOpen()) {
    SleepUnlessStopped(port, kClosedStreamSleepMs);
    return false;
  }
  uint32_t width = static_cast<uint32_t>(port.nWidth.load());
  uint32_t height = static_cast<uint32_t>(port.nHeight.load());
  uint32_t length = 0;
  if (port.buffer.GetVideoFrame(&b.head, &width, b.frame.data(), &length, &height, &port.bStop) != 1)
    return false;
  Keep(port, b, width, height, length);
  return true;
}

}  // namespace tavro

#include "engine/show_with_retry.h"

#include "engine/picture_output.h"
#include "engine/play_port.h"
#include "platform/kernel.h"

namespace tavro {

namespace {

// Runs `present` until it could lock the surface; 1 when bStop came first.
template <typename Present>
int32_t Retry(PlayPort &port, Present present) {
  while (!present()) {
    if (port.bStop.load() == 1) return 1;
    platform::sleep_ms(kShowRetryMs);
  }
  return 0;
}

}  // namespace

int32_t ShowWithRetry(PlayPort &port, PlayBuffers &b, const FrameHead &head) {
  return Retry(port, [&] { return DecodeAndShow(port, b, head); });
}

int32_t ShowPictureWithRetry(PlayPort &port, const uint8_t *picture) {
  return Retry(port, [&] { return ShowDecodedPicture(port, picture); });
}

}  // namespace tavro

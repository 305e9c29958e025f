#include "engine/show_with_retry.h"

#include "codec/video_decoder.h"
#include "engine/picture_output.h"
#include "engine/play_port.h"
#include "engine/presentation.h"
#include "platform/h264dec.h"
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
  return Retry(port, [&] {
    Presentation p;
    if (!BeginPresentation(port, &p)) return false;
    if (picture && p.memory) {
      const uint32_t w = static_cast<uint32_t>(port.nWidth.load());
      const uint32_t h = static_cast<uint32_t>(port.nHeight.load());
      const uint8_t *v = picture + size_t{w} * h;
      const uint8_t *u = v + size_t{w / 2} * (h / 2);
      const platform::H264DecPicture pic{picture, u, v, w, h, 0, 0};
      CVideoDecoder::WritePicture(pic, port.draw.m_nPicType, p.memory, port.draw.m_nPitch);
    }
    CallDisplayCallBack(port, p);
    FinishPresentation(port, p);
    return true;
  });
}

}  // namespace tavro

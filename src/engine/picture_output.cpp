/*
 * Takes the compressed frame in the play buffers, or a picture decoded earlier, to one of two
 * places: the picture buffer, for the decode callbacks, or the renderer's surface, between
 * BeginPresentation and FinishPresentation. The functions that show return false before anything
 * is decoded, so a caller can still pass the same frame to DecodeOnly and the decoder sees it
 * once.
 */
#include "engine/picture_output.h"

#include <cstring>

#include "codec/video_decoder.h"
#include "engine/play_buffers.h"
#include "engine/play_port.h"
#include "engine/presentation.h"
#include "platform/h264dec.h"

namespace tavro {

namespace {

int32_t Length(const PlayBuffers &b) { return static_cast<int32_t>(b.frame_length); }

}  // namespace

void DecodeOnly(PlayPort &port, PlayBuffers &b, const FrameHead &head) {
  if (head.nLength == 0) return;
  port.videoDecoder.Decode(b.frame.data(), Length(b), kPictureDecodeOnly, nullptr, 0,
                           port.nWidth.load(), port.nHeight.load());
}

namespace {

// Both decode callbacks, each if registered, with the picture in the
// picture buffer.
void CallDecodeCallbacks(PlayPort &port, PlayBuffers &b, const FrameHead &head, int32_t width,
                         int32_t height) {
  TavroDecFrameInfo info{width, height, FrameStampMs(head), TAVRO_DECTYPE_VIDEO, 25};
  // Multiplied in 64 bits, as width * height * 3 may not fit in 32 bits; 1920 x 1080 gives
  // 3110400.
  const int32_t size = static_cast<int32_t>(int64_t{width} * height * 3 / 2);
  const int32_t number = port.nPort.load();
  // Each pointer is loaded once, so the one tested is the one called even if it is changed
  // meanwhile.
  if (auto fn = reinterpret_cast<TavroDecCallBack>(port.pDecCallBack.load()))
    fn(number, b.picture.data(), size, &info, 0, 0);
  if (auto fn = reinterpret_cast<TavroDecCallBackEx>(port.pDecCallBackEx.load())) {
    info.nType = TAVRO_DECTYPE_VIDEO_EX;
    fn(number, b.picture.data(), size, &info, 0);
  }
}

}  // namespace

void DeliverToDecodeCallbacks(PlayPort &port, PlayBuffers &b, const FrameHead &head) {
  const int32_t width = port.nWidth.load();
  const int32_t height = port.nHeight.load();
  if (!b.FitPicture(width, height)) {
    // No room for the picture: keep the decoder's references and skip it.
    DecodeOnly(port, b, head);
    return;
  }
  // An empty frame skips the decode but still reaches the callbacks, with what the picture buffer
  // holds. Passing the width as the pitch keeps the rows tight.
  if (head.nLength > 0)
    port.videoDecoder.Decode(b.frame.data(), Length(b), kPictureYV12, b.picture.data(), width,
                             width, height);
  CallDecodeCallbacks(port, b, head, width, height);
}

void DeliverPictureToDecodeCallbacks(PlayPort &port, PlayBuffers &b, const FrameHead &head,
                                     const uint8_t *picture) {
  const int32_t width = port.nWidth.load();
  const int32_t height = port.nHeight.load();
  if (!picture || !b.FitPicture(width, height)) return;
  // The callbacks are given the play thread's own buffer, not the caller's picture, which
  // therefore stays as it was whatever they write.
  std::memcpy(b.picture.data(), picture, size_t(width) * size_t(height) * 3 / 2);
  CallDecodeCallbacks(port, b, head, width, height);
}

bool DecodeAndShow(PlayPort &port, PlayBuffers &b, const FrameHead &head) {
  Presentation p;
  if (!BeginPresentation(port, &p)) return false;
  // Without data the surface is still presented, with no new picture decoded into it.
  if (head.nLength > 0)
    port.videoDecoder.Decode(b.frame.data(), Length(b), port.draw.m_nPicType, p.memory,
                             port.draw.m_nPitch, port.nWidth.load(), port.nHeight.load());
  CallDisplayCallBack(port, p);
  FinishPresentation(port, p);
  return true;
}

bool ShowDecodedPicture(PlayPort &port, const uint8_t *picture) {
  Presentation p;
  if (!BeginPresentation(port, &p)) return false;
  if (picture && p.memory) {
    const uint32_t w = static_cast<uint32_t>(port.nWidth.load());
    const uint32_t h = static_cast<uint32_t>(port.nHeight.load());
    // V comes before U in YV12. At 704 x 576, V starts at byte 405504 and U 101376 bytes later, at
    // 506880.
    const uint8_t *v = picture + size_t{w} * h;
    const uint8_t *u = v + size_t{w / 2} * (h / 2);
    const platform::H264DecPicture pic{picture, u, v, w, h, 0, 0};
    CVideoDecoder::WritePicture(pic, port.draw.m_nPicType, p.memory, port.draw.m_nPitch);
  }
  CallDisplayCallBack(port, p);
  FinishPresentation(port, p);
  return true;
}

// Writes nothing to the surface, but the display callback runs again for each repeat.
bool ShowAgain(PlayPort &port) {
  Presentation p;
  if (!BeginPresentation(port, &p)) return false;
  CallDisplayCallBack(port, p);
  FinishPresentation(port, p);
  return true;
}

}  // namespace tavro

#include "codec/burst_decoder.h"

namespace tavro {

using platform::H264DecPicture;

bool BurstDecoder::Begin() {
  if (decoder_) return true;
  // The size is a hint only; the decoder follows the stream.
  const platform::H264DecAttributes attributes{platform::kH264OutputYuv420Tight, 0, 120, 68, 4,
                                               platform::kH264WorkBurst};
  decoder_ = platform::H264DecCreate(&attributes);
  return decoder_ != nullptr;
}

void BurstDecoder::HandOut(int32_t r, H264DecPicture &picture, const Take &take) {
  // A bounded number of pictures a call: a unit completes at most a few.
  for (int i = 0; i < 64 && r != platform::kH264NoPicture && r != platform::kH264BadInput; ++i) {
    if (r == platform::kH264Picture) take(picture.tag, picture);
    r = platform::H264DecFrame(decoder_, nullptr, 0, 0, &picture, 0);
  }
}

void BurstDecoder::Feed(const uint8_t *data, uint32_t length, uint32_t tag, const Take &take) {
  if (!decoder_ || !data || length == 0) return;
  H264DecPicture picture{};
  HandOut(platform::H264DecFrame(decoder_, data, length, tag, &picture, 0), picture, take);
}

void BurstDecoder::Finish(const Take &take) {
  if (!decoder_) return;
  H264DecPicture picture{};
  HandOut(platform::H264DecFrame(decoder_, nullptr, 0, 0, &picture, platform::kH264Drain), picture,
          take);
}

void BurstDecoder::Release() {
  if (decoder_) platform::H264DecDestroy(decoder_);
  decoder_ = nullptr;
}

}  // namespace tavro

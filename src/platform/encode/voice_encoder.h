// Voice encoders for writing recordings: 320 samples of 16-bit mono PCM at
// 8000 Hz in, one audio frame's payload out, in the layout the voice decoder
// reads (the codec numbers are the decoder's):
//   A-law, mu-law  320 bytes, a byte a sample
//   DVI4           164 bytes: predictor (16 bits, big-endian), step index,
//                  a zero byte, then 4-bit codes, the first in the high nibble
//   G.726-24       120 bytes of 3-bit codes, the first in the low bits
// DVI4 and G.726 carry their state from frame to frame.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace tavro::platform {

class VoiceEncoder {
 public:
  // codec is one of the voice decoder's codec numbers but silence.
  explicit VoiceEncoder(int32_t codec);
  ~VoiceEncoder();
  VoiceEncoder(const VoiceEncoder &) = delete;
  VoiceEncoder &operator=(const VoiceEncoder &) = delete;

  // False for an unknown codec or when the encoder could not be made.
  bool ok() const;
  // The payload size of one frame of the codec (0 when not ok).
  static uint32_t PayloadBytes(int32_t codec);

  // Encodes exactly 320 samples into payload (replaced). False when not ok.
  bool encode(const int16_t *samples, std::vector<uint8_t> &payload);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tavro::platform

// A port's second H.264 decoder, for bursts: runs of frames from a key frame
// whose pictures are wanted at once, as when the first step back into a
// group fills the picture cache. It decodes with frame threads on the
// machine's cores (up to 8), so a burst takes a fraction of the time one
// thread takes; the port's own decoder keeps normal play on one thread,
// where each picture must come out of the unit just fed.
//
// Pictures come out some frames after their own, each with the tag its
// frame was fed with; Finish hands out the rest. The decoder is made on the
// first burst and kept until Release (the play thread's end).
#pragma once

#include <cstdint>
#include <functional>

#include "platform/h264dec.h"

namespace tavro {

class BurstDecoder {
 public:
  using Take = std::function<void(uint32_t tag, const platform::H264DecPicture &picture)>;

  BurstDecoder() = default;
  ~BurstDecoder() { Release(); }
  BurstDecoder(const BurstDecoder &) = delete;
  BurstDecoder &operator=(const BurstDecoder &) = delete;

  // False when no decoder can be made; the caller decodes on its own then.
  bool Begin();
  // Feeds one frame's payload; every picture that comes out meanwhile goes
  // to `take`.
  void Feed(const uint8_t *data, uint32_t length, uint32_t tag, const Take &take);
  // Hands out every picture still inside and readies the decoder for the
  // next burst, which starts at a key frame.
  void Finish(const Take &take);
  void Release();

 private:
  void HandOut(int32_t result, platform::H264DecPicture &picture, const Take &take);

  platform::H264DecHandle decoder_ = nullptr;
};

}  // namespace tavro

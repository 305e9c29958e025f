// The port's video decoder on arbitrary access units written into a
// caller's picture buffer. The first 6 bytes choose the destination: the
// picture type, the pitch past the expected width (signed) and the expected
// width and height (16 bits each); the rest are the units (see chunks.h).
// The destination is exactly the size a caller makes for that pitch and
// height, so a write past it is caught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "chunks.h"
#include "unit_mutator.h"
#include "codec/video_decoder.h"

using namespace tavro;

TAVRO_FUZZ_UNIT_MUTATOR(6)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 6) return 0;
  static const int32_t kTypes[] = {kPictureYV12, kPictureUYVY, kPictureRGB32, kPictureDecodeOnly};
  const int32_t type = kTypes[data[0] % 4];
  const int32_t pitch_extra = static_cast<int8_t>(data[1]);
  uint16_t width, height;
  std::memcpy(&width, data + 2, 2);
  std::memcpy(&height, data + 4, 2);
  // Up to 4096 x 4096, the largest picture a port sets up for.
  const int32_t w = width % 4097, h = height % 4097;
  const int32_t pitch = type == kPictureUYVY ? 2 * w + pitch_extra : w + pitch_extra;
  const int64_t rows = type == kPictureYV12 ? int64_t{h} * 3 / 2 : h;
  std::vector<uint8_t> dst(static_cast<size_t>(pitch > 0 ? pitch * rows : 0) + 1);

  CVideoDecoder decoder;
  if (decoder.Create(kVideoCodecH264) != 0) std::abort();
  fuzz::Chunks chunks(data + 6, size - 6);
  std::vector<uint8_t> unit;
  while (chunks.Next(unit)) {
    const int32_t r = decoder.Decode(unit.data(), static_cast<int32_t>(unit.size()), type, dst.data(), pitch, w, h);
    if (r != 0 && r != -1) std::abort();
  }
  // The same with no input: what the decoder still holds.
  decoder.Decode(nullptr, 0, type, dst.data(), pitch, w, h);
  decoder.Destroy();
  return 0;
}

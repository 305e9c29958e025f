// The H.264 decoder layer on arbitrary access units: each chunk of the
// input (see chunks.h) is fed as one unit, then every picture still held is
// taken. Every plane of every picture handed out is read in full, so a
// picture record larger than its buffers is caught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "chunks.h"
#include "unit_mutator.h"
#include "platform/h264dec.h"

using namespace tavro::platform;

namespace {

void CheckPicture(const H264DecPicture &p) {
  if (p.width == 0 || p.height == 0 || !p.y || !p.u || !p.v) std::abort();
  const size_t w = p.width, h = p.height;
  tavro::fuzz::Touch(p.y, w * h);
  tavro::fuzz::Touch(p.u, (w / 2) * (h / 2));
  tavro::fuzz::Touch(p.v, (w / 2) * (h / 2));
}

// Handles one result and the pictures that follow it; a decoder holds at
// most kH264MostHeldPictures, however many pictures one input starts, so
// more in a row is a decoder that does not keep its bound or never ends.
void TakePictures(H264DecHandle d, int32_t r, H264DecPicture &p) {
  for (size_t i = 0; i <= kH264MostHeldPictures; ++i) {
    if (r == kH264Picture) CheckPicture(p);
    else if (r != kH264UnusablePicture) return;
    r = H264DecFrame(d, nullptr, 0, 0, &p, 0);
  }
  std::abort();
}

}  // namespace

TAVRO_FUZZ_UNIT_MUTATOR(0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const H264DecAttributes attributes{kH264OutputYuv420Tight, 0, 45, 36, 4, 0};
  H264DecHandle d = H264DecCreate(&attributes);
  if (!d) std::abort();
  tavro::fuzz::Chunks chunks(data, size);
  std::vector<uint8_t> unit;
  H264DecPicture p{};
  while (chunks.Next(unit)) {
    const int32_t r = H264DecFrame(d, unit.data(), static_cast<uint32_t>(unit.size()), 0, &p, 0);
    if (r != kH264Picture && r != kH264NoPicture && r != kH264BadInput && r != kH264UnusablePicture)
      std::abort();
    TakePictures(d, r, p);
  }
  H264DecDestroy(d);
  return 0;
}

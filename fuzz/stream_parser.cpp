// The stream parser on arbitrary bytes, cut at arbitrary points.
//
// The input is a script of commands, each a command byte and, for the two
// input commands, a 16-bit block length followed by the block itself:
//   op & 3 == 0: the block through InputData (cut anywhere)
//   op & 3 == 1: the block through InputDataEx (one whole frame)
//   op & 3 == 2: take every queued video and audio frame
//   op & 3 == 3: with op & 8, the last block once more, (1 + (op >> 4)) * 16
//                times over (at most 4 MiB in all, so that a few frames fill
//                the buffer past its capacity); else reset the video queue
//                (op & 4) or the audio queue
// A short tail is used as it is. Every frame taken is checked against its
// header; at the end the buffer is closed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "stream/buffer.h"

using namespace tavro;

namespace {

// Frames queued without a count: past 5000 waiting frames of one kind a
// queue takes a frame without announcing it, and a take of it waits out its
// bound until a later frame's count lets it through. The script learns how
// many there are from the first take that finds no count, and takes only
// the announced ones from then on, so that no take waits.
struct Unannounced {
  int32_t video = 0, audio = 0;
};

// Takes up to n frames; a take that leaves the count as it was found no
// count, and what is left then is unannounced.
template <typename Take, typename Count>
int32_t TakeAnnounced(int32_t n, Take take, Count count) {
  for (; n > 0; --n) {
    const int32_t before = count();
    take();
    if (count() == before) return before;
  }
  return -1;
}

void TakeAll(CBuffer &b, Unannounced &u) {
  static std::vector<uint8_t> video(kMaxVideoPayload);
  uint8_t audio[kMaxAudioPayload];
  const int32_t v = TakeAnnounced(
      b.GetVideoCount() - u.video,
      [&] {
        FrameHead h{};
        uint32_t w = 0, hh = 0, len = 0;
        if (b.GetVideoFrame(&h, &w, video.data(), &len, &hh) && len != h.nLength) std::abort();
      },
      [&] { return b.GetVideoCount(); });
  if (v >= 0) u.video = v;
  const int32_t a = TakeAnnounced(
      b.GetAudioCount() - u.audio,
      [&] {
        FrameHead h{};
        uint32_t len = 0;
        if (b.GetAudioFrame(&h, audio, &len) && len != h.nLength) std::abort();
      },
      [&] { return b.GetAudioCount(); });
  if (a >= 0) u.audio = a;
  if (b.GetVideoCount() == 0 && b.GetQueuedBytes() != 0) std::abort();
}

// Offers a block the way its command says.
void Offer(CBuffer &b, const std::vector<uint8_t> &block, bool whole_frame) {
  if (whole_frame)
    b.InputDataEx(block.data(), static_cast<uint32_t>(block.size()));
  else
    b.InputData(block.data(), static_cast<uint32_t>(block.size()));
}

constexpr size_t kMostRepeatedBytes = 4u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  CBuffer b;
  b.Open();
  std::vector<uint8_t> last;
  bool last_whole = false;
  size_t repeated = 0;
  Unannounced unannounced;
  size_t at = 0;
  while (at < size) {
    const uint8_t op = data[at++];
    switch (op & 3) {
      case 0:
      case 1: {
        size_t n = 0;
        if (at + 2 <= size) {
          n = data[at] | (size_t{data[at + 1]} << 8);
          at += 2;
        }
        n = std::min(n, size - at);
        // A copy of exactly the block, so reading past it is caught.
        std::vector<uint8_t> block(data + at, data + at + n);
        at += n;
        Offer(b, block, (op & 3) == 1);
        last = std::move(block);
        last_whole = (op & 3) == 1;
        break;
      }
      case 2:
        TakeAll(b, unannounced);
        break;
      case 3:
        if (op & 8) {
          for (int n = (1 + (op >> 4)) * 16; n > 0 && !last.empty() && repeated < kMostRepeatedBytes; --n) {
            Offer(b, last, last_whole);
            repeated += last.size();
          }
        } else if (op & 4) {
          b.ResetVideo();
          unannounced.video = 0;
        } else {
          b.ResetAudio();
          unannounced.audio = 0;
        }
        break;
    }
  }
  TakeAll(b, unannounced);
  b.Close();  // frees what is left; the leak checker sees the rest
  return 0;
}

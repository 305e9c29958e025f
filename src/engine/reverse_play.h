// Playing a recording backwards at full rate.
//
// A piece is a run of consecutive frames of one group of pictures whose
// pictures are decoded forward from the group's key frame and then shown in
// descending order. While one piece is shown, the piece before it (the
// lower frames of the same group, or else the previous group) is decoded a
// frame or so per picture shown, so stepping into it costs no pause: one
// decode per picture shown when the pieces are whole groups of equal size.
//
// Bound: the two pieces together hold at most two groups of pictures and at
// most kReverseBytes, whichever is less: a picture's buffer is given up as
// soon as it is shown, and the piece below keeps a picture only where that
// leaves room. A group of more pictures than kReverseBytes holds is shown
// in pieces of that many, each decoded from the group's key frame: with
// 250-frame groups at 1920 x 1080 (86 pictures a piece) that is 492
// decodes for 250 pictures, under two a picture. Memory is taken while the
// port plays backward and freed when it plays forward again or the play
// thread ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "file/format.h"

namespace tavro {

struct PlayPort;
struct PlayBuffers;

inline constexpr size_t kReverseBytes = size_t{256} << 20;

struct ReversePiece {
  bool valid = false;
  uint32_t key = 0;        // frame index of the group's key frame
  uint32_t lo = 0, hi = 0; // the frames kept: lo .. hi - 1
  uint32_t next = 0;       // the next frame index to decode; done when >= hi
  bool started = false;    // the reader was put on the key frame
  uint32_t read_position = 0;  // the reader's position after the last frame read
  uint32_t given_up = UINT32_MAX;  // pictures from this index on were shown and let go
  int32_t width = 0, height = 0;
  std::vector<FrameHead> heads;                     // index - lo
  std::vector<std::unique_ptr<uint8_t[]>> pictures; // index - lo; null: none
  bool done() const { return started && next >= hi; }
  bool Holds(uint32_t index) const {
    return valid && index >= lo && index < hi && pictures[index - lo] != nullptr;
  }
};

struct ReversePlay {
  ReversePiece shown;  // the piece pictures are being shown from
  ReversePiece ahead;  // the piece below it, being decoded
  FrameHead last_shown{};  // what this loop showed last
  bool following = false;  // last_shown is the port's current picture
  uint32_t seek_count = 0;
  bool end_posted = false;
  std::vector<std::unique_ptr<uint8_t[]>> spare;  // buffers of a piece shown out
  size_t spare_bytes = 0;  // size of each spare buffer

  // Pictures and bytes held by both pieces and the spares.
  size_t pictures_held() const;
  size_t bytes_held() const;
  void Clear();
};

// One picture backward: the picture before the port's current one, shown
// (or in decode-callback mode delivered) and then, when shown, waited for
// at the interval of the speed level. At the first picture the port pauses
// on it and posts the file-end message once. 1 when Stop was seen.
int32_t ReverseLoop(PlayPort &port, PlayBuffers &buffers);

#if TAVRO_TEST_SEAMS
// Only in the test build: the most memory the backward play of any port
// held, in bytes, since the process started or the last reset, for tests
// and the benchmark.
size_t ReversePeakBytes();
void ResetReversePeak();

// Only in the test build, library-wide: the bytes backward play may hold a
// port instead of kReverseBytes, so that tests reach the pieces of a large
// group with small pictures. 0 sets kReverseBytes again.
void SetReverseBytes(size_t bytes);
#endif

}  // namespace tavro

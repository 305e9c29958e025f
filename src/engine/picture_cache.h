// The pictures that the step-back loop decoded in the group of pictures it
// stepped through last, so that a further step back to one of them is a
// copy instead of a decode from the key frame again.
//
// A picture is known by its frame's header and the header of the key frame
// it was decoded from: the same frames decoded from the same key frame give
// the same picture, so an entry stays right for as long as the file is
// open. The cache belongs to the play thread (it lives in PlayBuffers) and
// is released whenever that thread ends, so Stop, close and unload all drop
// it without a call of their own; a seek (a go-to request, fast backward, a
// position export's seek while the thread runs) and a change of picture
// size drop it as well.
//
// Bound: one group of pictures, and at most kPictureCacheBytes a port: the
// pictures of a 25-frame group at 1920 x 1080 (74 MiB), or 127 pictures of
// 704 x 576 (a 25-frame group of those is 15 MiB). Memory is taken only
// while a port steps back and freed at the next seek or when the play
// thread ends; 64 ports stepping back through 1920 x 1080 at once would
// hold 4.7 GiB, 64 ports of 704 x 576 1 GiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "file/format.h"

namespace tavro {

inline constexpr size_t kPictureCacheBytes = size_t{25} * 1920 * 1080 * 3 / 2;

// The cache is always on. The test build (TAVRO_TEST_SEAMS) has a
// library-wide switch, on by default; off, the step-back loop decodes from
// the key frame every time, for the tests and benchmarks that compare.
#if TAVRO_TEST_SEAMS
void SetPictureCacheEnabled(bool on);
bool PictureCacheEnabled();
#else
consteval bool PictureCacheEnabled() { return true; }
#endif

class PictureCache {
 public:
  // Serves the group whose key frame has header `key`, at width x height:
  // drops every picture of another group or size.
  void Begin(const FrameHead &key, int32_t width, int32_t height);

  // The picture of the frame with this header (tight YV12 of the current
  // size), or null.
  const uint8_t *Find(const FrameHead &head) const;

  // A buffer for the picture of frame `head`, whose frame index is `index`.
  // When full, the entry least likely to be stepped back to goes: the
  // highest above `target` (already stepped past), else the lowest. Null
  // when the bound leaves no room. The picture counts once committed.
  uint8_t *Reserve(const FrameHead &head, uint32_t index, uint32_t target);
  void Commit();

  // Drops every picture and frees the memory.
  void Clear();

  size_t pictures() const;  // valid ones
  size_t Capacity() const;  // pictures of the current size the bound allows
  size_t bytes() const;      // held, valid or not
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }

 private:
  struct Entry {
    FrameHead head{};
    uint32_t index = 0;
    bool valid = false;
    std::unique_ptr<uint8_t[]> picture;
  };
  size_t PictureBytes() const;

  FrameHead key_{};
  int32_t width_ = 0, height_ = 0;
  std::vector<Entry> entries_;
  Entry *pending_ = nullptr;
  bool spare_ = false;  // some entries hold memory but no picture
};

}  // namespace tavro

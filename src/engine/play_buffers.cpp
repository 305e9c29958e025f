/*
 * Allocates and grows the play thread's buffers, reporting exhausted memory as false, and empties
 * its picture cache.
 */
#include "engine/play_buffers.h"

#include <new>

#include "engine/play_port.h"

namespace tavro {

void DropPictures(PlayPort &port, PlayBuffers &b) {
  b.pictures.Clear();
  b.pictures_seek_count = port.nSeekCount.load();
}

bool PlayBuffers::Allocate() {
  try {
    frame.assign(kFrameBufferBytes, 0);
    picture.assign(kInitialPictureBytes, 0);
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

bool PlayBuffers::FitPicture(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return false;
  // 64-bit arithmetic keeps large sizes from wrapping; 704 x 576 gives 608256, the initial size,
  // so nothing grows.
  const uint64_t need = uint64_t(width) * uint64_t(height) * 3 / 2;
  if (need <= picture.size()) return true;
  try {
    picture.resize(need);
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

}  // namespace tavro

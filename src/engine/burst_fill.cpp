#include "engine/burst_fill.h"

#include <atomic>
#include <vector>

#include "codec/video_decoder.h"
#include "engine/frame_source.h"
#include "engine/play_buffers.h"
#include "engine/play_port.h"
#include "engine/show_with_retry.h"

namespace tavro {

#if TAVRO_TEST_SEAMS
namespace {
std::atomic<bool> g_enabled{true};
}  // namespace

void SetBurstDecodeEnabled(bool on) { g_enabled = on; }
bool BurstDecodeEnabled() { return g_enabled.load(); }
#endif

bool FillPicturesByBurst(PlayPort &port, PlayBuffers &b, uint32_t goal, int32_t *shown) {
  *shown = 0;
  if (!BurstDecodeEnabled() || !b.burst.Begin()) return false;
  b.lag = {};
  if (!ReadFileVideoFrame(port, b)) return true;
  port.videoHead.set(b.head);
  const int32_t width = port.nWidth.load(), height = port.nHeight.load();
  b.pictures.Begin(b.head, width, height);
  const FrameHead first = port.mp4File.FirstHead();

  // The frames fed, by tag: a picture comes out some frames after its own.
  struct Fed {
    FrameHead head;
    uint32_t index;
  };
  std::vector<Fed> fed;
  // Only the pictures nearest the target fit (the steps that follow go
  // back from it); copying the others in would only push them out again.
  const size_t capacity = b.pictures.Capacity();
  const uint32_t lowest_kept = goal >= capacity ? goal + 1 - static_cast<uint32_t>(capacity) : 0;
  const BurstDecoder::Take take = [&](uint32_t tag, const platform::H264DecPicture &picture) {
    if (tag >= fed.size() || fed[tag].index < lowest_kept || static_cast<int64_t>(picture.width) != width ||
        static_cast<int64_t>(picture.height) != height || b.pictures.Find(fed[tag].head))
      return;
    uint8_t *slot = b.pictures.Reserve(fed[tag].head, fed[tag].index, goal);
    if (!slot) return;
    CVideoDecoder::WritePicture(picture, kPictureYV12, slot, width);
    b.pictures.Commit();
  };
  for (;;) {
    const uint32_t index = FrameIndex(b.head, first);
    if (b.frame_length > 0) {
      fed.push_back({b.head, index});
      b.burst.Feed(b.frame.data(), b.frame_length, static_cast<uint32_t>(fed.size() - 1), take);
    }
    if (index >= goal) break;
    if (!ReadFileVideoFrame(port, b)) {  // the recording ended first: nothing shown
      b.burst.Finish(take);
      return true;
    }
    port.videoHead.set(b.head);
  }
  b.burst.Finish(take);
  const uint8_t *picture = b.pictures.Find(b.head);
  // Not kept (a picture of another size than the port's, one that did not
  // decode): the caller decodes the group on the port's decoder instead.
  if (!picture) return false;
  b.lag = {true, goal, port.mp4File.VideoReadPosition()};
  *shown = ShowPictureWithRetry(port, picture);
  return true;
}

}  // namespace tavro

// A live stream from arbitrary bytes to pictures: the input is pushed
// through the stream-input exports into a port whose play thread runs in
// decode-callback mode, so every frame goes through the parser, the play
// thread, the video decoder and the picture buffer.
//
// Byte 0 chooses how the bytes are cut into blocks (64 << (b % 8) bytes)
// and the open mode (1, or 2 when bit 3 is set: paced by the queue); the
// next 28 are the system header, the rest the stream. A header the
// stream open refuses is opened the lenient way. Every picture the callback
// gets is read in full.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "chunks.h"
#include "tavro_mp4play.h"

namespace {

constexpr uint32_t kPort = 0;
constexpr uint32_t kHeadBytes = 28;

void TAVRO_CALL OnDecoded(int32_t port, const uint8_t *buf, int32_t size, const TavroDecFrameInfo *info,
                          int32_t, int32_t) {
  if (port != static_cast<int32_t>(kPort) || !info || size < 0) std::abort();
  if (info->nType == TAVRO_DECTYPE_VIDEO &&
      int64_t{size} != int64_t{info->nWidth} * info->nHeight * 3 / 2)
    std::abort();
  if (size > 0) tavro::fuzz::Touch(buf, static_cast<size_t>(size));
}

// Waits, a bounded time, until the play thread has taken every complete
// frame.
void WaitDrained() {
  for (int i = 0; i < 500 && TAVRO_MP4Play_GetSourceBufferRemain(kPort) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 + kHeadBytes) return 0;
  const size_t block = size_t{64} << (data[0] % 8);
  const std::vector<uint8_t> head(data + 1, data + 1 + kHeadBytes);
  if (!TAVRO_MP4Play_OpenStream(kPort, head.data(), kHeadBytes, 0) &&
      !TAVRO_MP4Play_OpenStreamEx(kPort, head.data(), kHeadBytes, 0, 1))
    std::abort();
  TAVRO_MP4Play_SetStreamOpenMode(kPort, (data[0] & 8) ? 2 : 1);
  TAVRO_MP4Play_SetDecCallBack(kPort, OnDecoded);
  if (!TAVRO_MP4Play_Play(kPort, 0)) std::abort();

  std::vector<uint8_t> bytes;
  for (size_t at = 1 + kHeadBytes; at < size;) {
    const size_t n = std::min(block, size - at);
    bytes.assign(data + at, data + at + n);  // exactly the block, so a read past it is caught
    if (!TAVRO_MP4Play_InputData(kPort, bytes.data(), static_cast<uint32_t>(n))) {
      // Full: the play thread makes room; a block refused even then is dropped.
      WaitDrained();
      TAVRO_MP4Play_InputData(kPort, bytes.data(), static_cast<uint32_t>(n));
    }
    at += n;
  }
  WaitDrained();
  TAVRO_MP4Play_Stop(kPort);
  TAVRO_MP4Play_CloseStream(kPort);
  return 0;
}

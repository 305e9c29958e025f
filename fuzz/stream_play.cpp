// A live stream from arbitrary bytes to pictures and sound: the input is
// pushed through the stream-input exports into a port whose play thread
// runs in decode-callback mode, so every frame goes through the parser, the
// play thread, the video decoder, the sound thread and the voice decoders.
//
// Byte 0 chooses how the bytes are cut into blocks (64 << (b % 8) bytes)
// and the open mode (1, or 2 when bit 3 is set: paced by the queue). Byte 1:
//   bit 0     the port's sound plays
//   bit 1     the stream is pushed before Play, so that the source buffer
//             fills up and refuses blocks
//   bit 2     the low-water callback is armed, and arms itself again
//   bits 3-5  the stream is pushed 1 << n times over, up to 2 MiB in all (a
//             few frames become more than the buffer holds)
//   bit 6     whole frames through InputDataEx instead of blocks
// The next 28 bytes are the system header, the rest the stream. A header
// the stream open refuses is opened the lenient way. Every picture and
// sound block the callback gets is read in full.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "chunks.h"
#include "recording_mutator.h"
#include "tavro_mp4play.h"

namespace {

constexpr uint32_t kPort = 0;
constexpr size_t kControlBytes = 2;
constexpr uint32_t kHeadBytes = 28;
// The most bytes the repeats push: four times what the source buffer holds.
constexpr size_t kMostPushedBytes = 2u << 20;

void TAVRO_CALL OnDecoded(int32_t port, const uint8_t *buf, int32_t size, const TavroDecFrameInfo *info,
                          int32_t, int32_t) {
  if (port != static_cast<int32_t>(kPort) || !info || size < 0) std::abort();
  if (info->nType == TAVRO_DECTYPE_VIDEO &&
      int64_t{size} != int64_t{info->nWidth} * info->nHeight * 3 / 2)
    std::abort();
  if (size > 0) tavro::fuzz::Touch(buf, static_cast<size_t>(size));
}

void TAVRO_CALL OnLowWater(int32_t port, uint32_t, TAVRO_USER, TAVRO_USER) {
  if (port != static_cast<int32_t>(kPort)) std::abort();
  TAVRO_MP4Play_ResetSourceBufFlag(kPort);
}

// Waits, a bounded time, until the play thread has taken every complete
// frame.
void WaitDrained() {
  for (int i = 0; i < 500 && TAVRO_MP4Play_GetSourceBufferRemain(kPort) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Offers one block (a copy of exactly its bytes, so a read past it is
// caught); when the buffer is full and the port plays, once more after the
// play thread has made room. A block refused even then is dropped.
void Offer(const uint8_t *p, size_t n, bool whole_frame, bool playing) {
  const std::vector<uint8_t> bytes(p, p + n);
  auto push = [&] {
    return whole_frame ? TAVRO_MP4Play_InputDataEx(kPort, bytes.data(), static_cast<uint32_t>(n))
                       : TAVRO_MP4Play_InputData(kPort, bytes.data(), static_cast<uint32_t>(n));
  };
  if (!push() && playing) {
    WaitDrained();
    push();
  }
}

void PushStream(const uint8_t *data, size_t size, size_t block, bool whole_frames, bool playing) {
  if (!whole_frames) {
    for (size_t at = 0; at < size; at += block) Offer(data + at, std::min(block, size - at), false, playing);
    return;
  }
  const tavro::fuzz::RecordingParts parts = tavro::fuzz::SplitRecording(data, size, 0);
  // The stream has no system header here: what SplitRecording took for one
  // is offered first, as it is.
  if (!parts.sys_head.empty()) Offer(parts.sys_head.data(), parts.sys_head.size(), true, playing);
  for (const auto &f : parts.frames) Offer(f.data(), f.size(), true, playing);
  if (!parts.tail.empty()) Offer(parts.tail.data(), parts.tail.size(), true, playing);
}

}  // namespace

TAVRO_FUZZ_RECORDING_MUTATOR(kControlBytes)

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // Sound goes to SDL's silent device: nothing is heard, everything runs.
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < kControlBytes + kHeadBytes) return 0;
  const size_t block = size_t{64} << (data[0] % 8);
  const uint8_t how = data[1];
  const bool sound = how & 1, fill_first = how & 2, low_water = how & 4, whole_frames = how & 64;
  const size_t stream_bytes = size - kControlBytes - kHeadBytes;
  const int times = static_cast<int>(
      std::clamp<size_t>(kMostPushedBytes / std::max<size_t>(stream_bytes, 1), 1, size_t{1} << ((how >> 3) & 7)));
  const std::vector<uint8_t> head(data + kControlBytes, data + kControlBytes + kHeadBytes);
  if (!TAVRO_MP4Play_OpenStream(kPort, head.data(), kHeadBytes, 0) &&
      !TAVRO_MP4Play_OpenStreamEx(kPort, head.data(), kHeadBytes, 0, 1))
    std::abort();
  TAVRO_MP4Play_SetStreamOpenMode(kPort, (data[0] & 8) ? 2 : 1);
  TAVRO_MP4Play_SetDecCallBack(kPort, OnDecoded);
  if (low_water) TAVRO_MP4Play_SetSourceBufCallBack(kPort, 0, OnLowWater, 1, 2);

  const uint8_t *stream = data + kControlBytes + kHeadBytes;
  const size_t stream_size = size - kControlBytes - kHeadBytes;
  if (fill_first)
    for (int t = 0; t < times; ++t) PushStream(stream, stream_size, block, whole_frames, false);
  if (!TAVRO_MP4Play_Play(kPort, 0)) std::abort();
  if (sound) TAVRO_MP4Play_PlaySound(kPort);
  for (int t = 0; t < (fill_first ? 1 : times); ++t) PushStream(stream, stream_size, block, whole_frames, true);
  WaitDrained();
  if (sound) TAVRO_MP4Play_StopSound();
  TAVRO_MP4Play_Stop(kPort);
  TAVRO_MP4Play_CloseStream(kPort);
  return 0;
}

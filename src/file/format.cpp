/*
 * Stateless helpers that subtract frame stamps, name stream types and search raw bytes for a start
 * code.
 */
#include "file/format.h"

#include <cstring>

namespace tavro {

uint32_t FrameTimeDiff(const FrameHead &b, const FrameHead &a) {
  // Within one second the subtraction wraps below zero and the last term undoes it: 0 - 5 + 9 = 4.
  return (b.nSecond - a.nSecond) * 1000u - a.nMicrosecond / 1000u + b.nMicrosecond / 1000u;
}

const char *StreamTypeName(uint32_t type) {
  switch (type) {
    case kStreamVideo: return "video";
    case kStreamAudio: return "audio";
    case kStreamVideoAudio: return "video and audio";
  }
  return "unknown";
}

int32_t FindStartCode(const uint8_t *block, uint32_t n, uint32_t code) {
  if (!block || n < 5) return -1;
  uint8_t pattern[4];
  // Copying in memory order yields the bytes as stored, 00 00 01 first.
  std::memcpy(pattern, &code, 4);
  for (uint32_t p = 0; p + 5 <= n; ++p) {
    if (block[p] == pattern[0] && block[p + 1] == pattern[1] && block[p + 2] == pattern[2] &&
        block[p + 3] == pattern[3])
      return static_cast<int32_t>(p);
  }
  return -1;
}

}  // namespace tavro

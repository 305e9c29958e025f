// The recording format: a 28-byte system header, then frames, each a 36-byte
// frame header and its payload. Live streams use the same bytes.
#pragma once

#include <cstdint>

#include "tavro_mp4play.h"

namespace tavro {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the records are read in place and are little-endian");

using SysHead = TavroSysHead;
using FrameHead = TavroFrameHead;
using KeyFramePos = TavroKeyFramePos;

// Start codes as little-endian words: bytes 00 00 01 AA and 00 00 01 AB.
inline constexpr uint32_t kSysHeadStartCode = 0xAA010000u;
inline constexpr uint32_t kFrameHeadStartCode = 0xAB010000u;

inline constexpr uint32_t kSysHeadSize = sizeof(SysHead);      // 28
inline constexpr uint32_t kFrameHeadSize = sizeof(FrameHead);  // 36

inline constexpr uint32_t kStreamVideo = 1;
inline constexpr uint32_t kStreamAudio = 2;
inline constexpr uint32_t kStreamVideoAudio = 3;

inline constexpr uint32_t kFrameTypeKey = 1;
inline constexpr uint32_t kFrameTypeAudio = 8;

// Largest payloads the file reader delivers.
inline constexpr uint32_t kMaxVideoPayload = 512000;
inline constexpr uint32_t kMaxAudioPayload = 640;

// Sizes of file the reader opens.
inline constexpr uint32_t kMinFileSize = 4096;
inline constexpr uint32_t kMaxFileSize = 3865470566u;  // 3.6 * 2^30, rounded down

// Whether a source of this stream type has sound frames at all.
inline bool StreamCarriesSound(uint32_t stream_type) {
  return stream_type == kStreamAudio || stream_type == kStreamVideoAudio;
}

inline bool IsKeyFrame(const FrameHead &h) { return h.nFrameType == kFrameTypeKey; }
inline bool IsAudioFrame(const FrameHead &h) { return h.nFrameType == kFrameTypeAudio; }
inline bool IsVideoFrame(const FrameHead &h) { return h.nFrameType != kFrameTypeAudio; }

// "video", "audio", "video and audio" for a system header's stream type,
// "unknown" for any other value.
const char *StreamTypeName(uint32_t type);

// Audio codec code of an audio frame: the low byte of wWidth, signed.
inline int8_t AudioCodecCode(const FrameHead &h) { return static_cast<int8_t>(h.wWidth & 0xFF); }

// Milliseconds from header a to the later header b, in wrapping unsigned
// 32-bit arithmetic. Each microsecond value is divided on its own, so the
// result can differ by 1 from dividing their difference: recorders and the
// files' totals were made with exactly this rule.
uint32_t FrameTimeDiff(const FrameHead &b, const FrameHead &a);

// A frame's index: its number counted from the first key frame's, wrapping.
inline uint32_t FrameIndex(const FrameHead &h, const FrameHead &first_key) {
  return h.nFrameNum - first_key.nFrameNum;
}

// A header's own time stamp in ms: nSecond * 1000 + nMicrosecond / 1000,
// wrapping at 32 bits.
inline uint32_t FrameStampMs(const FrameHead &h) { return h.nSecond * 1000u + h.nMicrosecond / 1000u; }

// A time of the recorder's clock in microseconds, in 64 bits; and a
// header's own.
inline uint64_t StampUs(uint32_t second, uint32_t microsecond) {
  return uint64_t{second} * 1000000u + microsecond;
}
inline uint64_t FrameStampUs(const FrameHead &h) { return StampUs(h.nSecond, h.nMicrosecond); }

// Lowest position p in 0 .. n - 5 where the four bytes at p equal the start
// code (as stored: 00 00 01 xx), or -1. A code beginning in the last four
// bytes of the block is not found; nor is anything in a block under 5 bytes.
int32_t FindStartCode(const uint8_t *block, uint32_t n, uint32_t code);

}  // namespace tavro

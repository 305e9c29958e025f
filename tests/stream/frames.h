// Stream bytes for the stream tests: frames built from headers and payloads
// that identify themselves (frame number in the header, a payload that
// follows from the number, its checksum in nReserved2).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "file/format.h"
#include "stream/buffer.h"

namespace tavro::test {

using Bytes = std::vector<uint8_t>;

inline uint32_t Checksum(const uint8_t *p, uint32_t n) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (uint32_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

// The payload of frame `num` of a stream `tag`: bytes that differ between
// frames and include start codes, which a parser receiving a payload must
// not look for.
inline Bytes PayloadFor(uint32_t tag, uint32_t num, uint32_t length) {
  Bytes p(length);
  uint32_t x = (tag * 0x9E3779B9u) ^ (num * 0x85EBCA6Bu) ^ 0x1234567u;
  for (uint32_t i = 0; i < length; ++i) {
    x = x * 1664525u + 1013904223u;
    p[i] = static_cast<uint8_t>(x >> 24);
  }
  if (length >= 44) {
    static const uint8_t code[4] = {0x00, 0x00, 0x01, 0xAB};
    std::memcpy(&p[length / 2], code, 4);
  }
  return p;
}

inline FrameHead Head(uint32_t type, uint32_t num, uint32_t length, uint32_t tag = 0) {
  FrameHead h{};
  h.nStartCode = kFrameHeadStartCode;
  h.nFrameType = type;
  h.nFrameNum = num;
  h.nSecond = 1700000000u + num / 25;
  h.nMicrosecond = (num % 25) * 40000u;
  h.nLength = length;
  if (type == kFrameTypeKey) {
    h.wWidth = 704;
    h.wHeight = 576;
  }
  h.nReserved1 = tag;
  return h;
}

inline void Append(Bytes &out, const void *p, size_t n) {
  const auto *b = static_cast<const uint8_t *>(p);
  out.insert(out.end(), b, b + n);
}

inline void AppendFrame(Bytes &out, FrameHead h, const Bytes &payload) {
  h.nReserved2 = Checksum(payload.data(), static_cast<uint32_t>(payload.size()));
  Append(out, &h, sizeof h);
  Append(out, payload.data(), payload.size());
}

// A whole frame whose payload follows from (tag, num).
inline Bytes Frame(uint32_t type, uint32_t num, uint32_t length, uint32_t tag = 0) {
  Bytes out;
  AppendFrame(out, Head(type, num, length, tag), PayloadFor(tag, num, length));
  return out;
}

inline Bytes HeaderOnly(uint32_t type, uint32_t num, uint32_t length, uint32_t tag = 0) {
  Bytes out;
  const FrameHead h = Head(type, num, length, tag);
  Append(out, &h, sizeof h);
  return out;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes Slice(const Bytes &b, size_t from, size_t to) {
  return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to));
}

// A frame as a consumer took it.
struct Taken {
  FrameHead head{};
  Bytes payload;
  bool operator==(const Taken &o) const {
    return std::memcmp(&head, &o.head, sizeof head) == 0 && payload == o.payload;
  }
};

// Takes every video frame that is queued (each has its count, so no take
// waits), then every audio frame.
inline std::vector<Taken> TakeQueuedVideo(CBuffer &b) {
  std::vector<Taken> out;
  static thread_local std::vector<uint8_t> buf(kMaxVideoPayload);
  for (int32_t n = b.GetVideoCount(); n > 0; --n) {
    Taken t;
    uint32_t w = 0, h = 0, len = 0;
    if (!b.GetVideoFrame(&t.head, &w, buf.data(), &len, &h)) break;
    t.payload.assign(buf.begin(), buf.begin() + len);
    out.push_back(std::move(t));
  }
  return out;
}

inline std::vector<Taken> TakeQueuedAudio(CBuffer &b) {
  std::vector<Taken> out;
  uint8_t buf[kMaxAudioPayload];
  for (int32_t n = b.GetAudioCount(); n > 0; --n) {
    Taken t;
    uint32_t len = 0;
    if (!b.GetAudioFrame(&t.head, buf, &len)) break;
    t.payload.assign(buf, buf + len);
    out.push_back(std::move(t));
  }
  return out;
}

inline std::vector<uint32_t> FrameNums(const std::vector<Taken> &frames) {
  std::vector<uint32_t> nums;
  for (const Taken &t : frames) nums.push_back(t.head.nFrameNum);
  return nums;
}

// True when the payload is the one its header's checksum announces.
inline bool Intact(const Taken &t) {
  return t.head.nLength == t.payload.size() &&
         Checksum(t.payload.data(), t.head.nLength) == t.head.nReserved2;
}

}  // namespace tavro::test

// A structure-aware mutator for inputs that are recordings or live streams:
// a 28-byte system header, then frames, each a 36-byte frame header and its
// payload. Raw byte flips rarely get past the header checks and never grow an
// input into thousands of frames, so most of these mutations keep the frames
// whole and change what the readers decide on: one header field, a payload
// (its length kept right, or not), runs of frames copied with their numbers
// and clocks going on, frames dropped or swapped, damage (foreign bytes, a
// cut payload, a zeroed run, a start code inside a payload) and the stream
// type. An input that holds no frame is mutated as raw bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "file/format.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t max_size);

namespace tavro::fuzz {

using Bytes = std::vector<uint8_t>;

// An input taken apart: what comes before the system header (a target's own
// control bytes), the system header, the frames (each header and payload,
// the payload cut short where the input ends) and whatever follows the last
// frame that does not start one.
struct RecordingParts {
  Bytes prefix;
  Bytes sys_head;
  std::vector<Bytes> frames;
  Bytes tail;
};

inline uint32_t LoadU32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void StoreU32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }

// Offsets of the frame header's fields.
enum FrameField : size_t {
  kFieldType = 4,
  kFieldNum = 8,
  kFieldSecond = 12,
  kFieldMicrosecond = 16,
  kFieldLength = 20,
  kFieldWidth = 24,
  kFieldHeight = 26,
  kFieldReserved = 28,
};

inline RecordingParts SplitRecording(const uint8_t *data, size_t size, size_t prefix) {
  RecordingParts parts;
  prefix = std::min(prefix, size);
  parts.prefix.assign(data, data + prefix);
  size_t at = prefix;
  const size_t head = std::min<size_t>(kSysHeadSize, size - at);
  parts.sys_head.assign(data + at, data + at + head);
  at += head;
  while (at + kFrameHeadSize <= size && LoadU32(data + at) == kFrameHeadStartCode) {
    const size_t payload = std::min<size_t>(LoadU32(data + at + kFieldLength), size - at - kFrameHeadSize);
    parts.frames.emplace_back(data + at, data + at + kFrameHeadSize + payload);
    at += kFrameHeadSize + payload;
  }
  parts.tail.assign(data + at, data + size);
  return parts;
}

inline size_t JoinedSize(const RecordingParts &p) {
  size_t n = p.prefix.size() + p.sys_head.size() + p.tail.size();
  for (const Bytes &f : p.frames) n += f.size();
  return n;
}

// Writes the parts back into data; 0 when they do not fit in max_size.
inline size_t JoinRecording(const RecordingParts &p, uint8_t *data, size_t max_size) {
  if (JoinedSize(p) > max_size) return 0;
  size_t at = 0;
  auto put = [&](const Bytes &b) {
    if (!b.empty()) std::memcpy(data + at, b.data(), b.size());
    at += b.size();
  };
  put(p.prefix);
  put(p.sys_head);
  for (const Bytes &f : p.frames) put(f);
  put(p.tail);
  return at;
}

class RecordingMutator {
 public:
  explicit RecordingMutator(unsigned seed) : rng_(seed) {}

  size_t Mutate(uint8_t *data, size_t size, size_t max_size, size_t prefix) {
    RecordingParts p = SplitRecording(data, size, prefix);
    if (p.frames.empty() || Below(16) == 0) return LLVMFuzzerMutate(data, size, max_size);
    switch (Below(12)) {
      case 0:
      case 1:
        ChangeField(Pick(p.frames));
        break;
      case 2:
        MutatePayload(Pick(p.frames), max_size);
        break;
      case 3:
        CopyRun(p, max_size);
        break;
      case 4:
        DropRun(p);
        break;
      case 5:
        std::swap(Pick(p.frames), Pick(p.frames));
        break;
      case 6:
        InsertForeignBytes(p);
        break;
      case 7:
        CutPayload(Pick(p.frames));
        break;
      case 8:
        ZeroRun(p);
        break;
      case 9:
        if (p.sys_head.size() >= 8) StoreU32(p.sys_head.data() + 4, OneOf({1u, 2u, 3u, Word()}));
        break;
      case 10:
        DoubleFrames(p, max_size);
        break;
      case 11:
        if (!p.prefix.empty()) p.prefix[Below(p.prefix.size())] = static_cast<uint8_t>(Word());
        break;
    }
    const size_t n = JoinRecording(p, data, max_size);
    return n ? n : LLVMFuzzerMutate(data, size, max_size);
  }

 private:
  size_t Below(size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n - 1)(rng_) : 0; }
  uint32_t Word() { return static_cast<uint32_t>(rng_()); }
  uint32_t OneOf(std::initializer_list<uint32_t> values) { return values.begin()[Below(values.size())]; }
  Bytes &Pick(std::vector<Bytes> &frames) { return frames[Below(frames.size())]; }

  // A value near the old one, a boundary, or anything.
  uint32_t Nudge(uint32_t old) {
    switch (Below(4)) {
      case 0: return old + static_cast<uint32_t>(Below(9)) - 4;
      case 1: return old + OneOf({25u, 250u, 1000u, 86400u, 0x80000000u});
      case 2: return OneOf({0u, 1u, 0x7FFFFFFFu, 0xFFFFFFFFu, kMaxVideoPayload, kMaxVideoPayload + 1,
                            kMaxAudioPayload, kMaxAudioPayload + 1, 500000u, 999999u});
      default: return Word();
    }
  }

  void ChangeField(Bytes &f) {
    uint8_t *h = f.data();
    switch (Below(8)) {
      case 0: StoreU32(h + kFieldType, OneOf({kFrameTypeKey, 2u, 3u, kFrameTypeAudio, Word()})); break;
      case 1: StoreU32(h + kFieldNum, Nudge(LoadU32(h + kFieldNum))); break;
      case 2: StoreU32(h + kFieldSecond, Nudge(LoadU32(h + kFieldSecond))); break;
      case 3: StoreU32(h + kFieldMicrosecond, OneOf({0u, 999999u, 1000000u, Word() % 1000000u, Word()})); break;
      case 4: StoreU32(h + kFieldLength, Nudge(LoadU32(h + kFieldLength))); break;
      case 5: {
        // Sizes of a key frame, or the codec code of a sound frame.
        const uint16_t w = static_cast<uint16_t>(OneOf({0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 16u, 128u, 176u, 704u,
                                                        1920u, 0xFFFFu, Word()}));
        std::memcpy(h + kFieldWidth, &w, 2);
        break;
      }
      case 6: {
        const uint16_t v = static_cast<uint16_t>(OneOf({0u, 96u, 144u, 576u, 1080u, 0xFFFFu, Word()}));
        std::memcpy(h + kFieldHeight, &v, 2);
        break;
      }
      default: h[kFieldReserved + Below(8)] = static_cast<uint8_t>(Word()); break;
    }
  }

  // The payload mutated as raw bytes; its header's length follows it, but
  // now and then is left as it was.
  void MutatePayload(Bytes &f, size_t max_size) {
    const size_t payload = f.size() - kFrameHeadSize;
    const size_t room = std::min<size_t>(payload + 256, max_size);
    f.resize(kFrameHeadSize + room);
    const size_t n = LLVMFuzzerMutate(f.data() + kFrameHeadSize, payload, room);
    f.resize(kFrameHeadSize + n);
    if (Below(8) != 0) StoreU32(f.data() + kFieldLength, static_cast<uint32_t>(n));
  }

  // Numbers and clocks of the frames from `from` on, going on from the frame
  // before it, as a recorder writes them: video frames count up and step
  // the clock by one 25 fps interval, sound frames take the clock as it is.
  void Renumber(std::vector<Bytes> &frames, size_t from) {
    if (from == 0 || from >= frames.size()) return;
    const uint8_t *prev = frames[from - 1].data();
    uint32_t num = LoadU32(prev + kFieldNum);
    uint64_t us = uint64_t{LoadU32(prev + kFieldSecond)} * 1000000u + LoadU32(prev + kFieldMicrosecond) % 1000000u;
    for (size_t i = from; i < frames.size(); ++i) {
      uint8_t *h = frames[i].data();
      if (LoadU32(h + kFieldType) != kFrameTypeAudio) {
        StoreU32(h + kFieldNum, ++num);
        us += 40000;
      }
      StoreU32(h + kFieldSecond, static_cast<uint32_t>(us / 1000000u));
      StoreU32(h + kFieldMicrosecond, static_cast<uint32_t>(us % 1000000u));
    }
  }

  // A run of frames copied in after itself, 1 to 64 times, as long as the
  // input stays under max_size: grows a recording past the readers' scan
  // windows and index limits.
  void CopyRun(RecordingParts &p, size_t max_size) {
    const size_t first = Below(p.frames.size());
    const size_t len = 1 + Below(std::min<size_t>(8, p.frames.size() - first));
    size_t copies = 1 + Below(64);
    size_t run_bytes = 0;
    for (size_t i = first; i < first + len; ++i) run_bytes += p.frames[i].size();
    const size_t size = JoinedSize(p);
    if (size >= max_size || run_bytes == 0) return;
    copies = std::min(copies, (max_size - size) / run_bytes);
    if (copies == 0) return;
    std::vector<Bytes> run(p.frames.begin() + static_cast<std::ptrdiff_t>(first),
                           p.frames.begin() + static_cast<std::ptrdiff_t>(first + len));
    auto at = p.frames.begin() + static_cast<std::ptrdiff_t>(first + len);
    for (size_t c = 0; c < copies; ++c) at = p.frames.insert(at, run.begin(), run.end()) + static_cast<std::ptrdiff_t>(len);
    if (Below(4) != 0) Renumber(p.frames, first + len);
  }

  // Every frame once more after the last, numbered on: doubles the input.
  void DoubleFrames(RecordingParts &p, size_t max_size) {
    const size_t size = JoinedSize(p);
    const size_t frame_bytes = size - p.prefix.size() - p.sys_head.size() - p.tail.size();
    if (size + frame_bytes > max_size) return CopyRun(p, max_size);
    const size_t n = p.frames.size();
    for (size_t i = 0; i < n; ++i) p.frames.push_back(p.frames[i]);
    Renumber(p.frames, n);
  }

  void DropRun(RecordingParts &p) {
    const size_t first = Below(p.frames.size());
    const size_t len = 1 + Below(std::min<size_t>(16, p.frames.size() - first));
    p.frames.erase(p.frames.begin() + static_cast<std::ptrdiff_t>(first),
                   p.frames.begin() + static_cast<std::ptrdiff_t>(first + len));
  }

  // A few foreign bytes before a frame or inside its payload: sometimes a
  // frame start code, so that a reader that searches for the next frame
  // meets one where none begins.
  void InsertForeignBytes(RecordingParts &p) {
    Bytes &f = Pick(p.frames);
    Bytes junk(1 + Below(Below(2) ? 8 : 64));
    for (uint8_t &b : junk) b = static_cast<uint8_t>(Word());
    if (Below(3) == 0 && junk.size() >= 4) StoreU32(junk.data() + Below(junk.size() - 3), kFrameHeadStartCode);
    const size_t at = Below(2) ? 0 : Below(f.size() + 1);
    f.insert(f.begin() + static_cast<std::ptrdiff_t>(at), junk.begin(), junk.end());
  }

  // The payload ends early: a frame cut by a lost write.
  void CutPayload(Bytes &f) {
    if (f.size() > kFrameHeadSize) f.resize(kFrameHeadSize + Below(f.size() - kFrameHeadSize));
  }

  // A run of up to 4 KiB zeroed, from a frame's start on: a sector lost.
  void ZeroRun(RecordingParts &p) {
    const size_t first = Below(p.frames.size());
    size_t left = 1 + Below(4096);
    for (size_t i = first; i < p.frames.size() && left > 0; ++i) {
      Bytes &f = p.frames[i];
      const size_t start = (i == first) ? Below(f.size()) : 0;
      const size_t n = std::min(left, f.size() - start);
      std::fill(f.begin() + static_cast<std::ptrdiff_t>(start),
                f.begin() + static_cast<std::ptrdiff_t>(start + n), uint8_t{0});
      left -= n;
    }
  }

  std::minstd_rand rng_;
};

}  // namespace tavro::fuzz

// Defines the custom mutator of a target whose input is a recording after
// PREFIX control bytes.
#define TAVRO_FUZZ_RECORDING_MUTATOR(PREFIX)                                                     \
  extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t max_size,         \
                                            unsigned int seed) {                                 \
    return tavro::fuzz::RecordingMutator(seed).Mutate(data, size, max_size, (PREFIX));          \
  }

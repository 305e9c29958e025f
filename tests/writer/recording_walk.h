// Test helpers: an independent walk over recording bytes and over H.264
// Annex B data, written from the byte layout rather than from the writer.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "file/format.h"

namespace tavro::writer::test {

struct WalkedFrame {
  FrameHead head{};
  std::vector<uint8_t> payload;
};

// Frames that follow a system header at byte 0, back to back; stops at the
// first place no whole frame follows.
inline std::vector<WalkedFrame> WalkFrames(const std::vector<uint8_t> &bytes) {
  std::vector<WalkedFrame> frames;
  uint64_t pos = kSysHeadSize;
  while (pos + kFrameHeadSize <= bytes.size()) {
    WalkedFrame f;
    std::memcpy(&f.head, bytes.data() + pos, kFrameHeadSize);
    if (f.head.nStartCode != kFrameHeadStartCode) break;
    const uint64_t end = pos + kFrameHeadSize + f.head.nLength;
    if (end > bytes.size()) break;
    f.payload.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos + kFrameHeadSize),
                     bytes.begin() + static_cast<std::ptrdiff_t>(end));
    frames.push_back(std::move(f));
    pos = end;
  }
  return frames;
}

// The NAL unit types of an Annex B access unit, in order.
inline std::vector<int> NalTypes(const std::vector<uint8_t> &au) {
  std::vector<int> types;
  for (size_t i = 0; i + 3 < au.size(); ++i) {
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
      types.push_back(au[i + 3] & 0x1F);
      i += 3;
    }
  }
  return types;
}

}  // namespace tavro::writer::test

// Reads at a given 64-bit position through a handle whose positions are
// unsigned 32-bit values.
//
// Positions derived from lengths in a file are computed in 64 bits; these
// helpers are where they meet the handle. A position the handle cannot
// reach is an error, and no read takes the handle's position past the last
// one it can reach, so the position read back from the handle is always
// exact.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/file.h"

namespace tavro {

// Highest position a handle can stand at.
inline constexpr uint64_t kLastReachablePosition = platform::File::kInvalidPosition - 1ull;

// Moves the handle to pos, or to the last reachable position when pos lies
// beyond it (there is nothing to read there either way).
inline void SeekClamped(platform::File &file, uint64_t pos) {
  file.seek(static_cast<int64_t>(std::min(pos, kLastReachablePosition)),
            platform::File::Origin::Begin);
}

// Reads up to n bytes at pos; *got is what arrived. False for a read error
// or an unreachable position (the handle then stays where it was).
inline bool ReadAt(platform::File &file, uint64_t pos, void *buf, uint32_t n, uint32_t *got) {
  *got = 0;
  if (pos > kLastReachablePosition) return false;
  if (file.seek(static_cast<int64_t>(pos), platform::File::Origin::Begin) ==
      platform::File::kInvalidPosition)
    return false;
  const uint64_t room = kLastReachablePosition - pos;
  if (n > room) n = static_cast<uint32_t>(room);
  return file.read(buf, n, got);
}

}  // namespace tavro

// The recording records' arithmetic: frame time differences and indexes in
// wrapping 32-bit arithmetic, and the start-code search.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "file/format.h"

namespace {

using namespace tavro;

FrameHead Head(uint32_t second, uint32_t microsecond, uint32_t frame_num = 0) {
  FrameHead h{};
  h.nStartCode = kFrameHeadStartCode;
  h.nSecond = second;
  h.nMicrosecond = microsecond;
  h.nFrameNum = frame_num;
  return h;
}

TEST(FrameTimeDiff, DividesEachMicrosecondValueOnItsOwn) {
  struct Case {
    const char *name;
    FrameHead a, b;  // b is the later header
    uint32_t expected_ms;
  };
  const Case cases[] = {
      // 2000 - 999 + 0: dividing the difference (1,000,501 us) would give 1000.
      {"10 s + 999,999 us to 12 s + 500 us", Head(10, 999999), Head(12, 500), 1001},
      {"same header", Head(7, 123456), Head(7, 123456), 0},
      {"within one second", Head(5, 1999), Head(5, 41000), 40},
      {"seconds wrap around 2^32", Head(0xFFFFFFFFu, 0), Head(1, 0), 2000},
      {"earlier b wraps to a large value", Head(3, 0), Head(2, 0), 0xFFFFFFFFu - 999},
      {"product wraps at 32 bits", Head(0, 0), Head(5000000, 0), 5000000u * 1000u},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FrameTimeDiff(c.b, c.a), c.expected_ms);
  }
}

TEST(FrameIndex, CountsFromTheFirstKeyFrameAndWraps) {
  struct Case {
    uint32_t first, frame, expected;
  };
  const Case cases[] = {
      {100, 100, 0}, {100, 350, 250}, {0xFFFFFFF0u, 0x10, 0x20}, {5, 4, 0xFFFFFFFFu},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.frame);
    EXPECT_EQ(FrameIndex(Head(0, 0, c.frame), Head(0, 0, c.first)), c.expected);
  }
}

TEST(FindStartCode, SearchesPositionsZeroToNMinusFiveLowestFirst) {
  const uint8_t code[4] = {0x00, 0x00, 0x01, 0xAB};
  struct Case {
    const char *name;
    uint32_t n;
    std::vector<uint32_t> at;  // where copies of the code are placed
    int32_t expected;
  };
  const Case cases[] = {
      {"at 0", 64, {0}, 0},
      {"at n - 5", 64, {59}, 59},
      {"at n - 4: in the last four bytes", 64, {60}, -1},
      {"lowest of two", 64, {40, 12}, 12},
      {"lowest of three", 64, {50, 30, 21}, 21},
      {"only just beyond the block", 64, {64}, -1},
      {"none", 64, {}, -1},
      {"exactly 5 bytes, at 0", 5, {0}, 0},
      {"4 bytes holding the code", 4, {0}, -1},
      {"empty", 0, {}, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Bytes that look like a start of the code everywhere else: 00 00 01 AA
    // differs only in its last byte.
    std::vector<uint8_t> block(c.n + 4, 0);
    for (uint32_t i = 0; i + 4 <= block.size(); i += 4) {
      const uint8_t near_miss[4] = {0x00, 0x00, 0x01, 0xAA};
      std::memcpy(&block[i], near_miss, 4);
    }
    for (uint32_t p : c.at) std::memcpy(&block[p], code, 4);
    // The block is n bytes long: what lies beyond it must not be looked at.
    EXPECT_EQ(FindStartCode(block.data(), c.n, kFrameHeadStartCode), c.expected);
  }
  EXPECT_EQ(FindStartCode(nullptr, 64, kFrameHeadStartCode), -1);
}

TEST(FindStartCode, FindsTheSystemHeaderCodeAsStored) {
  SysHead s{};
  s.nStartCode = kSysHeadStartCode;
  s.nStreamType = kStreamVideoAudio;
  uint8_t block[40] = {0x12, 0x00, 0x01};
  std::memcpy(block + 3, &s, sizeof s);
  EXPECT_EQ(block[3], 0x00);
  EXPECT_EQ(block[5], 0x01);
  EXPECT_EQ(block[6], 0xAA);
  EXPECT_EQ(FindStartCode(block, sizeof block, kSysHeadStartCode), 3);
  EXPECT_EQ(FindStartCode(block, sizeof block, kFrameHeadStartCode), -1);
}

}  // namespace

/*
 * Feeds short hand-written byte strings to the H.264 splitter and to the function that gathers
 * parameter sets, and compares the exact bytes that come back.
 */
#include "writer/h264_headers.h"

#include <gtest/gtest.h>

namespace tavro::writer {
namespace {

// Copies each unit's bytes, without start codes, so that whole lists compare with ==.
std::vector<std::vector<uint8_t>> Units(const std::vector<uint8_t> &au) {
  std::vector<std::vector<uint8_t>> out;
  for (const NalUnit &u : SplitNalUnits(au)) out.emplace_back(u.bytes.begin(), u.bytes.end());
  return out;
}

TEST(H264Headers, SplitsOnThreeAndFourByteStartCodes) {
  struct Case {
    const char *what;
    std::vector<uint8_t> au;
    std::vector<std::vector<uint8_t>> units;
  };
  // Zeros ahead of a code belong to no unit: in "trailing zeros dropped", five zeros and a 1
  // follow the 7, and the unit still ends at the 7.
  const Case cases[] = {
      {"empty", {}, {}},
      {"no start code", {0x67, 1, 2}, {}},
      {"one unit, 4-byte code", {0, 0, 0, 1, 0x67, 1, 2}, {{0x67, 1, 2}}},
      {"3- then 4-byte code", {0, 0, 1, 0x67, 9, 0, 0, 0, 1, 0x68, 8}, {{0x67, 9}, {0x68, 8}}},
      {"trailing zeros dropped", {0, 0, 1, 0x65, 7, 0, 0, 0, 0, 0, 1, 0x41}, {{0x65, 7}, {0x41}}},
      {"back-to-back codes", {0, 0, 1, 0, 0, 1, 0x41, 3}, {{0x41, 3}}},
      {"code at the very end", {0, 0, 1, 0x41, 5, 0, 0, 1}, {{0x41, 5}}},
      {"trailing zeros after the last unit dropped", {0, 0, 1, 0x68, 3, 0, 0}, {{0x68, 3}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Units(c.au), c.units);
  }
}

TEST(H264Headers, ParameterSetsKeepsOnlySpsAndPps) {
  const std::vector<uint8_t> au{0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3,
                                0, 0, 1, 0x06, 5, 0, 0, 1, 0x65, 0x88};
  // The PPS had a three-byte code in the input and has a four-byte one here: codes are written
  // afresh, not copied.
  EXPECT_EQ(ParameterSets(au), (std::vector<uint8_t>{0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3}));
  EXPECT_TRUE(ParameterSets(std::vector<uint8_t>{0, 0, 1, 0x41, 1}).empty());
}

}  // namespace
}  // namespace tavro::writer

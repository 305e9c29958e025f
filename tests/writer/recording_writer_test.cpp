/*
 * Pins down the exact bytes RecordingWriter produces, both in memory and in a file. One damaged
 * sample is written to each kind of writer: the memory copy is checked field by field at fixed
 * offsets, then the file is compared with a memory copy as a whole. The remaining tests cover
 * headers that disagree with their payload, cuts longer than the payload, and a path that cannot
 * be created.
 */
#include "writer/recording_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/temp_file.h"

namespace tavro::writer {
namespace {

// Reads four bytes, lowest first: 01 02 00 00 gives 0x0201. The top byte is widened to unsigned
// before the shift, because as an int a value of 0x80 or more would reach the sign bit. The caller
// must make sure that at + 3 is inside b.
uint32_t Word(const std::vector<uint8_t> &b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Writes: 3 leading bytes, a system header, a key frame, 5 foreign bytes, a
// video frame, and a frame cut after 2 of its 6 payload bytes.
void WriteDamagedSample(RecordingWriter &w) {
  const std::vector<uint8_t> leading{0x11, 0x22, 0x33};
  std::array<uint8_t, 20> rest{};
  // Twenty different values, 0xC0 to 0xD3, so a shifted or reordered header tail cannot compare
  // equal.
  for (size_t i = 0; i < rest.size(); ++i) rest[i] = static_cast<uint8_t>(0xC0 + i);
  const std::vector<uint8_t> key_payload{1, 2, 3, 4};
  const std::vector<uint8_t> foreign{9, 9, 9, 9, 9};
  const std::vector<uint8_t> p_payload{7};
  const std::vector<uint8_t> cut_payload{5, 5, 5, 5, 5, 5};
  w.write_bytes(leading);
  w.write_sys_head(3, rest);
  w.write_frame(MakeFrameHead(1, 100, 1000, 999999, 4, 704, 576), key_payload);
  w.write_bytes(foreign);
  w.write_frame(MakeFrameHead(0, 101, 1001, 39999, 1), p_payload);
  w.write_cut_frame(MakeFrameHead(8, 101, 1001, 40000, 6, 0x0209), cut_payload, 2);
}

TEST(RecordingWriter, LaysOutEveryByteAsGiven) {
  RecordingWriter w;
  WriteDamagedSample(w);
  ASSERT_TRUE(w.ok());
  const std::vector<uint8_t> &b = w.bytes();
  // Each offset builds on the one before: sys 3, key 31, foreign 71, p 76, cut 113. The total is
  // 113 + 36 + 2 = 151 bytes.
  const size_t sys = 3, key = sys + 28, foreign = key + 36 + 4, p = foreign + 5, cut = p + 36 + 1;
  ASSERT_EQ(b.size(), cut + 36 + 2);
  EXPECT_EQ(w.position(), b.size());

  EXPECT_EQ((std::vector<uint8_t>(b.begin(), b.begin() + 3)), (std::vector<uint8_t>{0x11, 0x22, 0x33}));
  EXPECT_EQ((std::vector<uint8_t>(b.begin() + sys, b.begin() + sys + 4)), (std::vector<uint8_t>{0, 0, 1, 0xAA}));
  EXPECT_EQ(Word(b, sys + 4), 3u);
  for (size_t i = 0; i < 20; ++i) EXPECT_EQ(b[sys + 8 + i], 0xC0 + i);

  struct Expected {
    size_t at;
    uint32_t type, num, sec, usec, length;
    uint16_t w, h;
  };
  // Width and height left out of MakeFrameHead are expected as 0. The cut frame still declares 6
  // payload bytes although only 2 follow.
  for (const Expected &e : {Expected{key, 1, 100, 1000, 999999, 4, 704, 576}, Expected{p, 0, 101, 1001, 39999, 1, 0, 0},
                            Expected{cut, 8, 101, 1001, 40000, 6, 0x0209, 0}}) {
    SCOPED_TRACE(e.at);
    EXPECT_EQ((std::vector<uint8_t>(b.begin() + e.at, b.begin() + e.at + 4)), (std::vector<uint8_t>{0, 0, 1, 0xAB}));
    EXPECT_EQ(Word(b, e.at + 4), e.type);
    EXPECT_EQ(Word(b, e.at + 8), e.num);
    EXPECT_EQ(Word(b, e.at + 12), e.sec);
    EXPECT_EQ(Word(b, e.at + 16), e.usec);
    EXPECT_EQ(Word(b, e.at + 20), e.length);
    EXPECT_EQ(b[e.at + 24] | b[e.at + 25] << 8, e.w);
    EXPECT_EQ(b[e.at + 26] | b[e.at + 27] << 8, e.h);
    EXPECT_EQ(Word(b, e.at + 28), 0u);
    EXPECT_EQ(Word(b, e.at + 32), 0u);
  }
  EXPECT_EQ((std::vector<uint8_t>(b.begin() + key + 36, b.begin() + foreign)), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ((std::vector<uint8_t>(b.begin() + foreign, b.begin() + p)), (std::vector<uint8_t>(5, 9)));
  EXPECT_EQ(b[p + 36], 7);
  EXPECT_EQ((std::vector<uint8_t>(b.end() - 2, b.end())), (std::vector<uint8_t>{5, 5}));
}

TEST(RecordingWriter, HeaderLengthIsNotCorrectedToThePayload) {
  RecordingWriter w;
  const std::vector<uint8_t> payload(10, 0xEE);
  w.write_frame(MakeFrameHead(0, 1, 0, 0, 512001), payload);
  ASSERT_EQ(w.bytes().size(), 36u + 10u);
  // Offset 20 is the length field. It keeps the caller's number, which is how a test can build a
  // header that lies about its payload.
  EXPECT_EQ(Word(w.bytes(), 20), 512001u);
}

TEST(RecordingWriter, CutKeepsNoMoreThanThePayload) {
  RecordingWriter w;
  const std::vector<uint8_t> payload{1, 2, 3};
  w.write_cut_frame(MakeFrameHead(0, 1, 0, 0, 3), payload, 99);
  EXPECT_EQ(w.bytes().size(), 36u + 3u);
}

TEST(RecordingWriter, FileGetsTheSameBytesAsMemory) {
  const tavro::test::TempFile temp("writer_same_bytes", ".rec");
  const std::filesystem::path &path = temp.path;
  RecordingWriter memory;
  WriteDamagedSample(memory);
  {
    RecordingWriter file(path.string());
    ASSERT_TRUE(file.ok());
    WriteDamagedSample(file);
    // A file-backed writer keeps no copy in bytes(), so position() is the way to learn how much
    // was written.
    EXPECT_TRUE(file.bytes().empty());
    EXPECT_EQ(file.position(), memory.position());
    ASSERT_TRUE(file.close());
  }
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::vector<uint8_t> read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(read, memory.bytes());
}

TEST(RecordingWriter, UncreatableFileFails) {
  RecordingWriter w("/nonexistent-directory/x.rec");
  EXPECT_FALSE(w.ok());
  // Writing after a failed open must be harmless; the failure is still reported by close().
  w.write_sys_head(1);
  EXPECT_FALSE(w.close());
}

}  // namespace
}  // namespace tavro::writer

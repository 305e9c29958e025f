// File layer: unsigned 32-bit positions that reach every byte of a file of
// about 3 GB, seeks that fail without moving, and a reader that sees a file
// still growing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "platform/file.h"

namespace {

namespace fs = std::filesystem;
using tavro::platform::File;
using Origin = File::Origin;

// At 0xC0000000 the size lies between 2^31 and 2^32, so each offset in the file fits an unsigned
// 32-bit position, while the upper third is out of reach of a signed one.
constexpr uint64_t kBigSize = 3221225472ull;  // 3 GiB, sparse: it costs no disk
constexpr uint32_t kPastTwoGiB = 0x80000005u;
constexpr uint32_t kNearEnd = static_cast<uint32_t>(kBigSize - 4);

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep test processes that run side by side out of
    // each other's files.
    dir_ = fs::temp_directory_path() /
           ("tavro-file-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string PathOf(const char *name) const { return (dir_ / name).string(); }

  // A sparse 3 GiB file with marks written through File beyond 2^31 and in
  // its last four bytes.
  std::string MakeBigFile() {
    const std::string path = PathOf("big.rec");
    File w;
    EXPECT_TRUE(w.create_write(path.c_str()));
    std::error_code ec;
    fs::resize_file(path, kBigSize, ec);
    // An empty path tells the caller that the file system refused the size; the tests then skip
    // instead of failing.
    if (ec) return {};
    EXPECT_EQ(w.seek(kPastTwoGiB, Origin::Begin), kPastTwoGiB);
    EXPECT_TRUE(w.write("ABCD", 4));
    EXPECT_EQ(w.position(), kPastTwoGiB + 4);
    // w was opened while the file was empty, so landing on kNearEnd needs the end of the file as
    // it is now, after the resize.
    EXPECT_EQ(w.seek(-4, Origin::End), kNearEnd);
    EXPECT_TRUE(w.write("WXYZ", 4));
    EXPECT_EQ(w.size(), kBigSize);
    return path;
  }

  fs::path dir_;
};

// Reads up to n bytes at the current position and returns just those that arrived, so a short or
// empty string shows the end of the file. n must not exceed the 16 bytes of buf.
std::string ReadAt(File &f, uint32_t n) {
  char buf[16] = {};
  uint32_t got = 0xDEAD;
  EXPECT_TRUE(f.read(buf, n, &got));
  return std::string(buf, got);
}

TEST_F(FileTest, ReachesBytesBeyondTwoGiBAndAtTheEnd) {
  const std::string path = MakeBigFile();
  if (path.empty()) GTEST_SKIP() << "this file system cannot hold a 3 GiB sparse file";
  File f;
  ASSERT_TRUE(f.open_read(path.c_str()));
  EXPECT_EQ(f.size(), kBigSize);

  EXPECT_EQ(f.seek(kPastTwoGiB, Origin::Begin), kPastTwoGiB);
  EXPECT_EQ(ReadAt(f, 4), "ABCD");
  EXPECT_EQ(f.position(), kPastTwoGiB + 4);

  EXPECT_EQ(f.seek(-4, Origin::End), kNearEnd);
  EXPECT_EQ(ReadAt(f, 8), "WXYZ") << "a read stops at the end of the file";
  EXPECT_EQ(f.position(), static_cast<uint32_t>(kBigSize));
  EXPECT_EQ(ReadAt(f, 4), "") << "nothing more at the end, and no error";

  // The distance is -(0xC0000000 - 0x80000005) = -1073741819. The cast comes before the minus
  // because negating the unsigned difference would wrap to a huge positive value.
  const int64_t back = -static_cast<int64_t>(kBigSize - kPastTwoGiB);
  EXPECT_EQ(f.seek(back, Origin::Current), kPastTwoGiB);
  EXPECT_EQ(ReadAt(f, 2), "AB");
  EXPECT_EQ(f.seek(1, Origin::Current), kPastTwoGiB + 3);
  EXPECT_EQ(ReadAt(f, 1), "D");
  // The hole reads as zeros.
  EXPECT_EQ(f.seek(0x7FFFFFFF, Origin::Begin), 0x7FFFFFFFu);
  // These four bytes run from 0x7FFFFFFF to 0x80000002, across the 2^31 boundary and short of the
  // ABCD mark at 0x80000005.
  EXPECT_EQ(ReadAt(f, 4), std::string(4, '\0'));
}

TEST_F(FileTest, SeekOutOfRangeFailsAndKeepsThePosition) {
  const std::string path = MakeBigFile();
  if (path.empty()) GTEST_SKIP() << "this file system cannot hold a 3 GiB sparse file";
  File f;
  ASSERT_TRUE(f.open_read(path.c_str()));
  struct Case {
    const char *name;
    int64_t distance;
    Origin origin;
    uint32_t expected;  // kInvalidPosition: refused
  };
  const uint32_t kBad = File::kInvalidPosition;
  // A target is refused below 0 and from 0xFFFFFFFF up, but lying past the end of the file is no
  // reason to refuse. The last row aims at 0x80000005 + 0x80000000 = 0x100000005, which cut to 32
  // bits would pass as position 5.
  const Case cases[] = {
      {"before the start", -1, Origin::Begin, kBad},
      {"before the start from here", -static_cast<int64_t>(kPastTwoGiB) - 1, Origin::Current, kBad},
      {"back to the start from here", -static_cast<int64_t>(kPastTwoGiB), Origin::Current, 0},
      {"before the start from the end", -static_cast<int64_t>(kBigSize) - 1, Origin::End, kBad},
      {"the start from the end", -static_cast<int64_t>(kBigSize), Origin::End, 0},
      {"the position that means failure", 0xFFFFFFFFll, Origin::Begin, kBad},
      {"the largest position, past the end", 0xFFFFFFFEll, Origin::Begin, 0xFFFFFFFEu},
      {"4 GiB from the end", 0x100000000ll, Origin::End, kBad},
      {"past 4 GiB from here", 0x80000000ll, Origin::Current, kBad},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Starting each row at the mark makes the Current rows independent of where the row before
    // ended.
    ASSERT_EQ(f.seek(kPastTwoGiB, Origin::Begin), kPastTwoGiB);
    EXPECT_EQ(f.seek(c.distance, c.origin), c.expected);
    const uint32_t now = c.expected == kBad ? kPastTwoGiB : c.expected;
    EXPECT_EQ(f.position(), now);
    if (c.expected == kBad) {
      EXPECT_EQ(ReadAt(f, 4), "ABCD") << "the next read is where it was";
    }
  }
}

TEST_F(FileTest, OpenReadRefusesWhatIsNotARegularFile) {
  File f;
  EXPECT_FALSE(f.open_read(nullptr));
  EXPECT_FALSE(f.open_read(PathOf("missing").c_str()));
  EXPECT_FALSE(f.open_read(dir_.string().c_str()));
  EXPECT_FALSE(f.is_open());
  EXPECT_EQ(f.seek(0, Origin::Begin), File::kInvalidPosition);
  uint32_t got = 7;
  char c;
  EXPECT_FALSE(f.read(&c, 1, &got));
  EXPECT_EQ(got, 0u);
}

TEST_F(FileTest, ReaderFollowsAFileStillBeingWritten) {
  const std::string path = PathOf("growing.rec");
  File w, r;
  ASSERT_TRUE(w.create_write(path.c_str()));
  ASSERT_TRUE(w.write("0123", 4));
  ASSERT_TRUE(r.open_read(path.c_str()));
  EXPECT_EQ(r.size(), 4u);
  EXPECT_EQ(ReadAt(r, 8), "0123");
  ASSERT_TRUE(w.write("4567", 4));
  // r was opened at 4 bytes, so a size of 8 means it is asked for anew and not kept from the open.
  EXPECT_EQ(r.size(), 8u);
  EXPECT_EQ(ReadAt(r, 8), "4567") << "the reader goes on where it stopped";
  // Two handles of one file keep their own positions.
  File r2;
  ASSERT_TRUE(r2.open_read(path.c_str()));
  EXPECT_EQ(ReadAt(r2, 2), "01");
  EXPECT_EQ(r.position(), 8u);
}

}  // namespace

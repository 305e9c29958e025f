/*
 * Writes small recordings with RecordingWriter, damages some of them on purpose, and checks what
 * RecordingScanner returns and reports. The writer is closed before a scanner opens the same path,
 * so the file is complete when it is read. Whole frames come back through next(), while the bytes
 * between or after them are counted in damage(). Expected offsets are built from a 28-byte system
 * header and 36-byte frame headers.
 */
#include "writer/recording_scanner.h"

#include <gtest/gtest.h>

#include "support/temp_file.h"
#include "writer/recording_writer.h"

namespace tavro::writer {
namespace {

// Foreign runs of every length around the scanner's 64 KiB read block, so
// the next start code falls before, across and after a block border.
TEST(RecordingScanner, StepsOverForeignBytesOfAnyLength) {
  for (size_t run : {size_t{1}, size_t{3}, size_t{4}, size_t{65500}, size_t{65533}, size_t{65534}, size_t{65535},
                     size_t{65536}, size_t{65537}, size_t{140000}}) {
    SCOPED_TRACE(run);
    const tavro::test::TempFile rec("scan_foreign", ".rec");
    const std::vector<uint8_t> payload{1, 2, 3};
    std::vector<uint8_t> junk(run, 0x00);  // zeros: 00 00 01 prefixes everywhere
    {
      RecordingWriter w(rec.str());
      w.write_sys_head(kStreamVideo);
      w.write_frame(MakeFrameHead(kFrameTypeKey, 0, 0, 0, 3, 16, 16), payload);
      // The real start code also begins with zeros, so the match has to slide: with a run of 1 the
      // bytes read 00 00 00 01 AB, and only the last two zeros belong to the frame.
      w.write_bytes(junk);
      w.write_frame(MakeFrameHead(0, 1, 0, 40000, 3), payload);
      ASSERT_TRUE(w.close());
    }
    RecordingScanner scan(rec.str());
    ASSERT_TRUE(scan.ok()) << scan.error();
    ScannedFrame f;
    ASSERT_TRUE(scan.next(f));
    EXPECT_EQ(f.head.nFrameNum, 0u);
    ASSERT_TRUE(scan.next(f));
    EXPECT_EQ(f.head.nFrameNum, 1u);
    // 39 is a 36-byte frame header plus 3 payload bytes, so a run of 1 puts the second frame at
    // offset 68.
    EXPECT_EQ(f.pos, 28u + 39u + run);
    EXPECT_EQ(f.payload, payload);
    EXPECT_FALSE(scan.next(f));
    EXPECT_EQ(scan.damage().foreign_bytes, run);
    EXPECT_EQ(scan.damage().foreign_runs, 1u);
    EXPECT_FALSE(scan.damage().cut_last);
  }
}

TEST(RecordingScanner, StopsAtACutFrameAndCountsTrailingBytes) {
  const tavro::test::TempFile cut("scan_cut", ".rec"), tail("scan_tail", ".rec");
  const std::vector<uint8_t> payload(50, 7), junk{9, 9, 9, 9, 9, 9};
  {
    RecordingWriter w(cut.str());
    w.write_sys_head(kStreamVideo);
    w.write_frame(MakeFrameHead(kFrameTypeKey, 0, 0, 0, 50, 16, 16), payload);
    w.write_cut_frame(MakeFrameHead(0, 1, 0, 40000, 50), payload, 20);
    ASSERT_TRUE(w.close());
  }
  {
    RecordingWriter w(tail.str());
    w.write_sys_head(kStreamVideo);
    w.write_frame(MakeFrameHead(kFrameTypeKey, 0, 0, 0, 50, 16, 16), payload);
    w.write_bytes(junk);
    ASSERT_TRUE(w.close());
  }
  for (const auto *path : {&cut, &tail}) {
    RecordingScanner scan(path->str());
    ScannedFrame f;
    ASSERT_TRUE(scan.next(f));
    EXPECT_FALSE(scan.next(f));
    EXPECT_FALSE(scan.next(f)) << "stays at the end";
    // Damage is not an error here: ok() stays true, and a caller has to look at damage() to learn
    // of a cut.
    EXPECT_TRUE(scan.ok());
    if (path == &cut) {
      EXPECT_TRUE(scan.damage().cut_last);
      // The cut frame's header starts at 28 + 36 + 50 = 114. cut_present counts payload bytes
      // only, 20 of the declared 50.
      EXPECT_EQ(scan.damage().cut_pos, 28u + 86u);
      EXPECT_EQ(scan.damage().cut_present, 20u);
    } else {
      EXPECT_FALSE(scan.damage().cut_last);
      EXPECT_EQ(scan.damage().trailing_bytes, 6u);
    }
  }
}

TEST(RecordingScanner, NeedsASystemHeader) {
  const tavro::test::TempFile rec("scan_nohead", ".rec");
  {
    RecordingWriter w(rec.str());
    const std::vector<uint8_t> almost{0, 0, 1, 0xAA, 3, 0, 0};  // start code, header cut short
    w.write_bytes(almost);
    ASSERT_TRUE(w.close());
  }
  EXPECT_FALSE(RecordingScanner(rec.str()).ok());
  EXPECT_FALSE(RecordingScanner("/nonexistent-directory/x.rec").ok());
}

}  // namespace
}  // namespace tavro::writer

// A recording damaged in the middle: the export gives what came before the
// damage, says where it stopped and why, and the tool exits 1.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "picture_hashes.h"
#include "support/run_command.h"
#include "support/temp_file.h"
#include "writer/recording_export.h"
#include "writer/synthetic_recording.h"

namespace tavro::writer {
namespace {

using tavro::test::TempFile;

TEST(DamagedExport, ExportsWhatComesBeforeTheDamageAndSaysWhere) {
  SynthOptions o;
  o.width = 176;
  o.height = 144;
  o.duration_ms = 2000;
  o.gop = 10;
  std::vector<uint8_t> bytes = SynthesizeRecording(o);
  // Frame 60 (picture 30) claims far more bytes than the file holds; the
  // frames after it are still there.
  size_t pos = kSysHeadSize;
  for (int i = 0; i < 60; ++i) {
    FrameHead h;
    std::memcpy(&h, bytes.data() + pos, sizeof h);
    pos += kFrameHeadSize + h.nLength;
  }
  const uint32_t huge = 0x7FFFFFF0;
  std::memcpy(bytes.data() + pos + offsetof(FrameHead, nLength), &huge, 4);
  const TempFile rec("damaged_in", ".rec"), out("damaged_out", ".mp4"), tool_out("damaged_tool", ".mp4");
  {
    std::ofstream f(rec.path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  ExportOptions options;
  options.format = platform::ContainerFormat::Mp4;
  ExportResult r;
  std::string error;
  ASSERT_TRUE(ExportRecording(rec.str(), out.str(), options, &r, &error)) << error;
  EXPECT_EQ(r.video_frames, 30u);
  EXPECT_NE(r.stopped.find("stopped at byte " + std::to_string(pos)), std::string::npos) << r.stopped;
  EXPECT_NE(r.stopped.find("2023-11-14T22:13:21.200Z"), std::string::npos) << r.stopped;  // the clock there
  EXPECT_EQ(test::PictureHashes("-i '" + out.str() + "'").size(), 30u);

  const tavro::test::ToolRun run = tavro::test::RunTool(std::string(TAVRO_BINARY_DIR) + "/tavro-mux export " +
                                                        tavro::test::ShellQuote(rec.str()) + " -o " +
                                                        tavro::test::ShellQuote(tool_out.str()));
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.err.find("stopped at byte"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("holds what came before"), std::string::npos) << run.err;
  EXPECT_TRUE(std::filesystem::exists(tool_out.path));

  // A recording that merely ends inside its last frame (a recorder cut
  // off) is no damage in the middle: the export is whole.
  SynthOptions cut = o;
  cut.cut_last = 10;
  const TempFile cut_rec("damaged_cut", ".rec");
  ASSERT_TRUE(SynthesizeRecordingFile(cut, cut_rec.str()));
  ASSERT_TRUE(ExportRecording(cut_rec.str(), out.str(), options, &r, &error)) << error;
  EXPECT_TRUE(r.stopped.empty()) << r.stopped;
}

}  // namespace
}  // namespace tavro::writer

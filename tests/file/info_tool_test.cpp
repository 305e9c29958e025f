// tavro-info as a user runs it: exit codes and what it reports about clean
// and damaged recordings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recording_fixture.h"
#include "support/run_command.h"

namespace {

using namespace tavro;
using namespace tavro::filetest;

using InfoRun = tavro::test::ToolRun;

// The arguments go into the command line as they are, so callers put single quotes around file
// paths themselves.
InfoRun Info(const std::string &args) {
  return tavro::test::RunTool(std::string(TAVRO_BINARY_DIR) + "/tavro-info " + args);
}

// Frames of a recording with real H.264, and a way to damage them.
enum class Damage { None, Foreign40, OversizeVideo, CutLast, TooSmall };

// Foreign bytes and the oversize frame go in before frames 20 and 30, and those frames still
// follow whole, so a reader has good frames to find after the damage.
void WriteRecording(const TempFile &file, Damage damage) {
  const auto frames = SynthFrames(SmallSynth(60, kStreamVideoAudio));
  Layout l(kStreamVideoAudio);
  for (size_t i = 0; i < frames.size(); ++i) {
    if (damage == Damage::Foreign40 && i == 20) l.ForeignBytes(40);
    if (damage == Damage::OversizeVideo && i == 30)
      l.Frame(Layout::Head(0, 999, 1200, kMaxVideoPayload + 1));
    // The last frame gets its unchanged header but half its payload size; leaving the loop here
    // keeps the whole frame from being written too.
    if (damage == Damage::CutLast && i + 1 == frames.size()) {
      l.Cut(frames[i].head, frames[i].payload.size() / 2);
      break;
    }
    l.Frame(frames[i].head);  // payload bytes do not matter to the reader
  }
  // The layout built above is dropped, and a file with a single key frame is saved in its place.
  if (damage == Damage::TooSmall) {
    Layout tiny(kStreamVideo);
    tiny.Key(0, 0, 100);
    tiny.Save(file);
    return;
  }
  l.Save(file);
}

// Status 0 stands for a clean recording, 1 for one read with damage, 2 for one too small to report
// on.
TEST(InfoTool, ExitStatusAndDamageReport) {
  struct Case {
    Damage damage;
    int status;
    const char *expected;  // a text the report must hold
  };
  const Case cases[] = {
      {Damage::None, 0, "damage         none"},
      {Damage::Foreign40, 1, ": 40 skipped (video, audio, index reader)"},
      {Damage::OversizeVideo, 1, "frame over the limit at"},
      {Damage::CutLast, 1, "cut frame at"},
      {Damage::TooSmall, 2, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.damage));
    TempFile file;
    WriteRecording(file, c.damage);
    const InfoRun r = Info("'" + file.str() + "'");
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
    if (c.status == 2) continue;
    // The total is 59 with or without damage: skipped bytes and the oversize header must not count
    // as frames, and cutting the last frame must not lower the number.
    EXPECT_NE(r.out.find("totals         59 frames"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("stream type 3"), std::string::npos) << r.out;
  }
}

// The places of damage without the readers that met them.
std::vector<std::string> Places(const std::string &report) {
  std::vector<std::string> places;
  size_t at = 0;
  while ((at = report.find("\n  ", at)) != std::string::npos) {
    // On a last line without a newline, end is npos: substr then takes the rest, and the next
    // search from npos ends the loop.
    const size_t end = report.find('\n', at + 1);
    std::string line = report.substr(at + 1, end - at - 1);
    const size_t who = line.find(" (");
    // Cutting at the bracket keeps the count: a line ending in ": 40 skipped (video, audio, index
    // reader)" is kept up to "skipped".
    if (line.find(" at ") != std::string::npos && who != std::string::npos)
      places.push_back(line.substr(0, who));
    // The newline that ends this line also begins the next match, so the search must resume on it,
    // not after it.
    at = end;
  }
  return places;
}

TEST(InfoTool, DescribeNamesTheSamePlacesWithTheSameCounts) {
  for (const Damage damage : {Damage::Foreign40, Damage::OversizeVideo}) {
    SCOPED_TRACE(static_cast<int>(damage));
    TempFile file;
    WriteRecording(file, damage);
    const InfoRun info = Info("'" + file.str() + "'");
    const InfoRun describe = tavro::test::RunTool(std::string(TAVRO_BINARY_DIR) +
                                                  "/tavro-mux describe '" + file.str() + "'");
    ASSERT_EQ(describe.status, 0) << describe.out;
    const std::vector<std::string> places = Places(info.out);
    // Two empty lists would compare equal, so the comparison needs at least one place.
    ASSERT_FALSE(places.empty()) << info.out;
    EXPECT_EQ(Places(describe.out), places) << info.out << "\n" << describe.out;
  }
}

TEST(InfoTool, IndexOptionListsEveryKeyFrame) {
  TempFile file;
  WriteRecording(file, Damage::None);
  const InfoRun brief = Info("'" + file.str() + "'");
  const InfoRun full = Info("--index '" + file.str() + "'");
  ASSERT_EQ(full.status, 0);
  EXPECT_NE(full.out.find("key frames     3 indexed"), std::string::npos) << full.out;
  for (const char *entry : {"frame        0", "frame       25", "frame       50"})
    EXPECT_NE(full.out.find(entry), std::string::npos) << entry;
  // Without --index, the middle key frame is left out but the last one, 50, is still listed.
  EXPECT_EQ(brief.out.find("frame       25"), std::string::npos) << brief.out;
  EXPECT_NE(brief.out.find("frame       50"), std::string::npos) << brief.out;
}

// Bad arguments give 3, apart from the 2 of a file that cannot be read.
TEST(InfoTool, Usage) {
  EXPECT_EQ(Info("").status, 3);
  EXPECT_EQ(Info("--frobnicate x").status, 3);
  EXPECT_EQ(Info("--help").status, 0);
  EXPECT_EQ(Info("/nonexistent/file.rec").status, 2);
}

}  // namespace

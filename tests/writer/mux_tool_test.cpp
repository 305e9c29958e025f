// tavro-mux as a user runs it: exit codes, the files it writes, what
// describe reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include <cstdio>
#include <cstdlib>  // std::system, WIFEXITED
#include <fstream>
#include <iterator>
#include <string>

#include "support/run_command.h"
#include "support/temp_file.h"
#include "writer/recording_writer.h"
#include "writer/synthetic_recording.h"

namespace tavro::writer {
namespace {

using MuxRun = tavro::test::ToolRun;

// A file that can't be opened comes back as an empty string, so a missing file shows up in the
// caller's comparison and not as an error here.
std::string Slurp(const std::filesystem::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The arguments are appended as they stand, so a caller puts quotes around a path itself.
MuxRun Mux(const std::string &args) {
  return tavro::test::RunTool(std::string(TAVRO_BINARY_DIR) + "/tavro-mux " + args);
}

std::vector<uint8_t> Bytes(const std::filesystem::path &p) {
  const std::string s = Slurp(p);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Status 2 stands for a command line that is refused, 1 for a valid one whose work fails, 0 for
// help. The rows with a nonexistent input pin the order of the checks: "convert
// /nonexistent-directory/x.mkv" without -o gives 2, and the same input with -o NEVER gives 1, so
// the arguments are judged before the input is opened.
TEST(MuxTool, ExitStatusTellsUsageFromFailure) {
  struct Case {
    const char *args;
    int status;
  };
  // Only the path is wanted: the check at the end of each round relies on no file being there.
  const tavro::test::TempFile never("mux_never", ".rec");
  const Case cases[] = {
      {"", 2},
      {"frobnicate", 2},
      {"--help", 0},
      {"synth --help", 0},
      {"describe --help", 0},
      {"synth", 2},
      {"synth -o", 2},
      {"synth -o NEVER --size 175x144", 2},
      {"synth -o NEVER --size 176", 2},
      {"synth -o NEVER --fps abc", 2},
      {"synth -o NEVER --fps 0", 2},
      {"synth -o NEVER --gop -1", 2},
      {"synth -o NEVER --duration 1.2345", 2},
      {"synth -o NEVER --frames 0", 2},
      {"synth -o NEVER --stream-type 4", 2},
      {"synth -o NEVER --audio nonesuch", 2},
      {"synth -o NEVER --start-microsecond 1000000", 2},
      {"synth -o NEVER --bogus 1", 2},
      {"synth -o NEVER --foreign-bytes 3", 2},
      {"synth -o NEVER --cut-last -1", 2},
      {"synth -o /nonexistent-directory/x.rec --size 16x16 --frames 1", 1},
      {"describe", 2},
      {"describe a b", 2},
      {"describe /nonexistent-directory/x.rec", 1},
      {"export --help", 0},
      {"convert --help", 0},
      {"convert", 2},
      {"convert /nonexistent-directory/x.mkv", 2},
      {"convert /nonexistent-directory/x.mkv -o NEVER --size 175x144", 2},
      {"convert /nonexistent-directory/x.mkv -o NEVER --duration 0", 2},
      {"convert /nonexistent-directory/x.mkv -o NEVER --audio nonesuch", 2},
      {"convert /nonexistent-directory/x.mkv -o NEVER", 1},
      {"export", 2},
      {"export /nonexistent-directory/x.rec", 2},
      {"export /nonexistent-directory/x.rec -o NEVER", 2},
      {"export /nonexistent-directory/x.rec -o NEVER --format avi", 2},
      {"export a.rec b.rec -o NEVER --format mkv", 2},
      {"export /nonexistent-directory/x.rec -o NEVER --format mkv", 1},
      {"export x.rec -o NEVER --format mp4 --from 12:00", 2},
      {"export x.rec -o NEVER --format mp4 --to +1h30", 2},
      {"export x.rec -o NEVER --format mp4 --audio opus", 2},
      {"export x.rec -o NEVER --format mp4 --audio-bitrate 1", 2},
      {"export x.rec -o NEVER --format mp4 --jobs 2", 2},
      {"export x.rec -o NEVER --output-dir /nonexistent-directory", 2},
      {"export x.rec --output-dir /nonexistent-directory/d --jobs 0", 2},
      {"verify --help", 0},
      {"verify", 2},
      {"verify a.json b.json", 2},
      {"verify /nonexistent-directory/m.json", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    std::string args = c.args;
    // The temporary path is known only at run time, so the table holds the five-letter word NEVER
    // in its place. Only the first one in a row is replaced, so a row may name it once.
    if (const size_t at = args.find("NEVER"); at != std::string::npos) args.replace(at, 5, never.str());
    const MuxRun r = Mux(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // Help is the only success in the table and goes to standard output; both kinds of failure
    // must say something on standard error.
    if (c.status == 0) {
      EXPECT_NE(r.out.find("usage:"), std::string::npos);
    } else {
      EXPECT_FALSE(r.err.empty()) << "a failure says why";
    }
    EXPECT_FALSE(std::filesystem::exists(never.path)) << "nothing written on bad usage";
  }
}

// The command line names stream type 3 and PCM, while the options below leave both at their
// defaults. The bytes agree only as long as those defaults mean the same, so a changed default in
// SynthOptions fails here too.
TEST(MuxTool, SynthWritesWhatTheLibraryWrites) {
  const tavro::test::TempFile rec("mux_synth", ".rec");
  const MuxRun r = Mux("synth -o '" + rec.str() +
                    "' --size 176x144 --fps 10 --gop 5 --frames 12 --stream-type 3 --audio pcm"
                    " --start-second 77 --start-microsecond 500 --first-frame 9");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << "no progress bar when stdout is no terminal";
  SynthOptions o;
  o.width = 176;
  o.height = 144;
  o.fps = 10;
  o.gop = 5;
  o.frames = 12;
  o.start_second = 77;
  o.start_microsecond = 500;
  o.first_frame_num = 9;
  EXPECT_EQ(Bytes(rec.path), SynthesizeRecording(o));
}

// On a terminal the work shows as a bar that ends full (script(1) gives the
// tool a terminal).
TEST(MuxTool, ProgressBarWhenOutputIsATerminal) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script command";
  const tavro::test::TempFile rec("mux_progress", ".rec");
  // The lambda keeps the captured output's temporary file alive until it has been read into
  // run.out.
  const MuxRun r = [&] {
    const tavro::test::TempFile out("mux_pty", ".txt");
    // The path has no quotes of its own because the whole command goes between single quotes
    // below; it must hold no spaces or quotes.
    const std::string inner = std::string(TAVRO_BINARY_DIR) + "/tavro-mux synth -o " + rec.str() +
                              " --size 176x144 --frames 10 --audio none";
    // With -e script passes on the tool's exit status, and its own typescript goes to /dev/null.
    // What the tool prints on the terminal, both streams mixed, comes out on script's standard
    // output and lands in the file.
    const std::string command = "script -qec '" + inner + "' /dev/null >'" + out.str() + "' 2>&1 </dev/null";
    MuxRun run;
    const int raw = std::system(command.c_str());
    // std::system returns a wait status, not an exit code; a run ended by a signal becomes -1,
    // which fails the status check.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = Slurp(out.path);
    return run;
  }();
  ASSERT_EQ(r.status, 0) << r.out;
  // Without sound the total is just the 10 pictures asked for.
  EXPECT_NE(r.out.find("100% 10/10"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find('\r'), std::string::npos) << "the bar redraws in place";
}

// A conversion's bar never goes backward, though the sound and the
// pictures of the source arrive a little out of order.
TEST(MuxTool, ConvertProgressNeverGoesBackward) {
  if (std::system("command -v script >/dev/null 2>&1 && command -v ffmpeg >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no script or ffmpeg command";
  const tavro::test::TempFile source("mux_convert_src", ".mp4"), rec("mux_convert", ".rec");
  const tavro::test::TempFile out("mux_convert_pty", ".txt");
  const std::string make = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25:d=6 "
                           "-f lavfi -i sine=f=440:d=6 -shortest -c:v libx264 -c:a aac '" +
                           source.str() + "' </dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);
  const std::string inner = std::string(TAVRO_BINARY_DIR) + "/tavro-mux convert " + source.str() +
                            " -o " + rec.str();
  const std::string command = "script -qec '" + inner + "' /dev/null >'" + out.str() + "' 2>&1 </dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string text = Slurp(out.path);
  std::vector<int> percents;
  // From each percent sign, step back over the digits before it: "7%" and later "42%" give 7 and
  // 42. A sign with no digit before it is passed over.
  for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + 1)) {
    size_t begin = at;
    while (begin > 0 && std::isdigit(static_cast<unsigned char>(text[begin - 1]))) --begin;
    if (begin < at) percents.push_back(std::stoi(text.substr(begin, at - begin)));
  }
  // With only a reading or two the order check below would prove little.
  ASSERT_GT(percents.size(), 2u) << text;
  EXPECT_EQ(percents.back(), 100) << text;
  // Equal neighbours count as sorted, so a bar redrawn at the same percentage passes.
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << text;
}

TEST(MuxTool, DescribeSummarisesASoundRecording) {
  struct Case {
    const char *synth_args;
    // Pieces of text that must each occur somewhere in the output; their order is not checked.
    std::vector<const char *> lines;
  };
  // Two seconds at 25 pictures a second are 50 pictures, with keys at 0, 10, 20, 30 and 40. The
  // duration runs from first to last time stamp, so it is 49 steps of 40 ms, 1.960 s; the
  // sound-only case has 24 steps, 0.960 s. A newline at the end of a piece makes sure nothing
  // follows it on that line.
  const Case cases[] = {
      {"--size 176x144 --duration 2 --gop 10",
       {"stream type 3 (video and audio)", "frames: 100 (video 50, key 5, audio 50)", "picture size: 176x144\n",
        "duration: 1.960 s (first to last video frame)", "audio codec codes: 9 (PCM)\n", "0 gaps"}},
      {"--stream-type 2 --duration 1",
       {"stream type 2 (audio)", "frames: 25 (video 0, key 0, audio 25)", "picture size: none",
        "duration: 0.960 s (first to last audio frame)"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.synth_args);
    const tavro::test::TempFile rec("mux_describe", ".rec");
    ASSERT_EQ(Mux("synth -o '" + rec.str() + "' " + c.synth_args).status, 0);
    const MuxRun r = Mux("describe '" + rec.str() + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *line : c.lines) EXPECT_NE(r.out.find(line), std::string::npos) << line << "\nin:\n" << r.out;
    EXPECT_EQ(r.out.find("damage"), std::string::npos) << r.out;
  }
}

// Damage is reported, not treated as failure: describe still exits with 0.
TEST(MuxTool, DescribeReportsDamage) {
  const tavro::test::TempFile rec("mux_damage", ".rec");
  {
    // The layout is 7 stray bytes, the 28-byte system header at 7, frame 5 at 35, 7 more stray
    // bytes at 171, frame 7 at 178 and the cut frame at 314. A whole frame takes 136 bytes, 100 of
    // them payload.
    RecordingWriter w(rec.str());
    const std::vector<uint8_t> junk(7, 0x55), payload(100, 0x42);
    w.write_bytes(junk);
    w.write_sys_head(kStreamVideo);
    w.write_frame(MakeFrameHead(kFrameTypeKey, 5, 10, 0, 100, 320, 240), payload);
    w.write_bytes(junk);
    w.write_frame(MakeFrameHead(0, 7, 10, 80000, 100), payload);  // number 6 lost
    w.write_cut_frame(MakeFrameHead(0, 8, 10, 120000, 100), payload, 30);  // at 7+28+136+7+136
    ASSERT_TRUE(w.close());
  }
  const MuxRun r = Mux("describe '" + rec.str() + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  // The cut frame counts neither as a frame nor towards the duration, which ends at frame 7's
  // 80000 microseconds. The stray bytes before the system header are reported apart from those
  // between frames, so each figure is 7 and not 14.
  for (const char *line : {"system header: at byte 7, stream type 1 (video)", "frames: 2 (video 2, key 1, audio 0)",
                           "picture size: 320x240", "1 gaps", "duration: 0.080 s",
                           "7 bytes before the system header", "7 foreign bytes between frames, in 1 places",
                           "last frame cut short (header at byte 314, 100 payload bytes announced, 30 present)"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\nin:\n" << r.out;
  }
}

TEST(MuxTool, DescribeFailsWithoutSystemHeader) {
  const tavro::test::TempFile rec("mux_nohead", ".rec");
  {
    RecordingWriter w(rec.str());
    const std::vector<uint8_t> payload(10, 1);
    // The frame itself is well formed, so the absent system header is the only thing describe can
    // object to.
    w.write_frame(MakeFrameHead(kFrameTypeKey, 0, 0, 0, 10, 16, 16), payload);
    ASSERT_TRUE(w.close());
  }
  const MuxRun r = Mux("describe '" + rec.str() + "'");
  // The command line is valid and the file is at fault, hence 1 and not 2.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no system header"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tavro::writer

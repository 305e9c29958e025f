// tavro-play without a window: the summary of a headless run, snapshots
// every so often, a pushed stream recorded byte for byte, and the exit codes
// and messages of what goes wrong.
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "play/player_fixture.h"

namespace tavro::test {
namespace {

ToolRun Play(const std::string &args, const std::string &env = "") {
  return RunTool(env + " " + ChildEnv() + ShellQuote(PlayTool()) + " " + args);
}

std::string Slurp(const std::filesystem::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(PlayerHeadless, SummaryCountsEveryPicture) {
  TempFile rec("headless", ".rec");
  ASSERT_TRUE(WriteRecording(rec, 3));
  const ToolRun r = Play("--headless " + ShellQuote(rec.str()));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("frames    75"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("352x288"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("duration  2.960 s"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("pictures a second"), std::string::npos) << r.out;
  EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST(PlayerHeadless, PlaysWithoutDisplayVariable) {
  TempFile rec("headless_nodisplay", ".rec");
  ASSERT_TRUE(WriteRecording(rec, 1));
  const ToolRun r = Play(ShellQuote(rec.str()), "env -u DISPLAY");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("frames    25"), std::string::npos) << r.out;
}

TEST(PlayerHeadless, SnapshotEverySecondOfRecording) {
  TempFile rec("headless_snaps", ".rec");
  ASSERT_TRUE(WriteRecording(rec, 3));
  const std::filesystem::path dir = TempPath("headless_snaps", "");
  std::filesystem::create_directories(dir);
  const ToolRun r = Play("--headless --snapshot-every 1 --snapshot-dir " + ShellQuote(dir.string()) +
                         " " + ShellQuote(rec.str()));
  EXPECT_EQ(r.status, 0) << r.err;
  // Pictures 0, 25 and 50: one a second of the recording.
  std::vector<uint32_t> shown;
  for (const auto &entry : std::filesystem::directory_iterator(dir)) {
    const auto image = ReadImageFile(entry.path().string());
    ASSERT_TRUE(image) << "FFmpeg cannot read " << entry.path();
    const auto index = ReadCounter(*image);
    ASSERT_TRUE(index) << entry.path();
    EXPECT_TRUE(ShowsBarsOf(*image, *index));
    shown.push_back(*index);
  }
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (std::vector<uint32_t>{0, 25, 50}));
  std::filesystem::remove_all(dir);
}

TEST(PlayerStream, RecordsThePushedStreamByteForByte) {
  TempFile rec("stream_in", ".rec"), out("stream_out", ".rec");
  ASSERT_TRUE(WriteRecording(rec, 3));
  const ToolRun file = Play("--headless --stream --record " + ShellQuote(out.str()) + " " +
                            ShellQuote(rec.str()));
  EXPECT_EQ(file.status, 0) << file.err;
  EXPECT_NE(file.out.find("frames    75"), std::string::npos) << file.out;
  EXPECT_TRUE(Slurp(out.path) == Slurp(rec.path)) << "the recording differs from the input";

  // The same from standard input.
  TempFile piped("stream_piped", ".rec");
  const ToolRun in = RunTool("{ cat " + ShellQuote(rec.str()) + " | " + ChildEnv() +
                             ShellQuote(PlayTool()) + " --headless --stream --record " +
                             ShellQuote(piped.str()) + " - ; }");
  EXPECT_EQ(in.status, 0) << in.err;
  EXPECT_NE(in.out.find("frames    75"), std::string::npos) << in.out;
  EXPECT_TRUE(Slurp(piped.path) == Slurp(rec.path)) << "the recording differs from the input";
}

// Recording to a disk that fills (a file-size limit stands for it): the
// player says that the recording ended early, why, and what it kept, and
// fails; what it kept is the start of the stream.
TEST(PlayerStream, ARecordingCutShortByAFullDiskIsReported) {
  TempFile rec("full_in", ".rec"), out("full_out", ".rec");
  ASSERT_TRUE(WriteRecording(rec, 2));
  const std::string input = Slurp(rec.path);
  ASSERT_GT(input.size(), 200u * 1024);
  // 400 blocks of 512 bytes; the limit's signal ignored, so a write past it
  // fails as one on a full disk does.
  const ToolRun r = RunTool("{ trap '' XFSZ; ulimit -f 400; " + ChildEnv() + ShellQuote(PlayTool()) +
                            " --headless --stream --record " + ShellQuote(out.str()) + " " +
                            ShellQuote(rec.str()) + " ; }");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  const std::string kept = Slurp(out.path);
  EXPECT_EQ(kept.size(), 400u * 512);
  EXPECT_TRUE(input.compare(0, kept.size(), kept) == 0) << "what was kept is not the stream's start";
  EXPECT_NE(r.err.find("the recording ended early: File too large; " + std::to_string(kept.size()) +
                       " of " + std::to_string(input.size()) + " bytes kept"),
            std::string::npos)
      << r.err;
}

// A live feed that hands over a few bytes at a time (a slow socket): the
// player gathers at least a frame header's worth before it pushes, since
// the library ignores shorter blocks, so every picture still arrives.
TEST(PlayerStream, AFeedArrivingInSliversLosesNothing) {
  TempFile rec("slivers_in", ".rec"), fifo("slivers", ".fifo");
  ASSERT_TRUE(WriteRecording(rec, 1));
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string bytes = Slurp(rec.path);
  std::signal(SIGPIPE, SIG_IGN);  // a player that ended early fails the test, not the program
  std::thread writer([&] {
    std::ofstream out(fifo.path, std::ios::binary);  // opens once the player reads
    for (size_t at = 0; at < bytes.size(); at += 20) {
      out.write(bytes.data() + at, std::streamsize(std::min<size_t>(20, bytes.size() - at)));
      out.flush();
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  const ToolRun r = RunTool("{ " + ChildEnv() + ShellQuote(PlayTool()) + " --headless --stream - < " +
                            ShellQuote(fifo.str()) + " ; }");
  writer.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("frames    25"), std::string::npos) << r.out;
}

TEST(PlayerErrors, ExitCodesAndMessages) {
  TempFile rec("errors_rec", ".rec"), text("errors_text", ".txt");
  ASSERT_TRUE(WriteRecording(rec, 1));
  {
    std::ofstream t(text.path);
    t << "this is not a recording\n";
  }
  struct Case {
    std::string args, env;
    int status;
    const char *message;  // in stderr, or in stdout for --help
  };
  const Case cases[] = {
      {"--headless /no/such/recording.rec", "", 1, "/no/such/recording.rec: No such file"},
      {"--headless " + ShellQuote(text.str()), "", 1,
       "not a recording: 24 bytes, shorter than the 4096 bytes a recording has at least"},
      {"--headless " + ShellQuote(rec.str()) + " /no/such.rec", "", 1, "No such file"},
      {"", "", 2, "no recording given"},
      {"--bogus " + ShellQuote(rec.str()), "", 2, "unknown option --bogus"},
      {"--record x.rec " + ShellQuote(rec.str()), "", 2, "--record needs --stream"},
      {"--stream-mode 2 " + ShellQuote(rec.str()), "", 2, "--stream-mode needs --stream"},
      {"--stream --stream-mode 1 " + ShellQuote(rec.str()), "", 2, "--stream-mode is 2 or 3"},
      {"--snapshot-every -1 " + ShellQuote(rec.str()), "", 2, "--snapshot-every"},
      {"--headless --snapshot-dir /no/such/folder " + ShellQuote(rec.str()), "", 2,
       "the snapshot folder /no/such/folder does not exist"},
      {"--snapshot-format gif " + ShellQuote(rec.str()), "", 2, "--snapshot-format is png or bmp"},
      {"--start 1:75 " + ShellQuote(rec.str()), "", 2, "--start wants"},
      {"--start 2023-13-01T00:00:00 " + ShellQuote(rec.str()), "", 2, "--start wants"},
      {"--speed 5 " + ShellQuote(rec.str()), "", 2, "--speed wants a level from -4 to 4"},
      {"--volume 101 " + ShellQuote(rec.str()), "", 2, "--volume wants a percentage"},
      {ShellQuote(rec.str()), std::string("DISPLAY=") + kNeverServedDisplay, 1,
       "cannot connect to the X server"},
      {"--help", "", 0, "usage: tavro-play"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun r = Play(c.args, c.env);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.message), std::string::npos) << r.out << r.err;
  }
}

// One recording that does not open costs its own place only: the others
// play, the reason is given once, and the exit status says something was
// skipped.
TEST(PlayerErrors, ABadFileIsSkippedAndTheRestPlay) {
  TempFile a("skip_a", ".rec"), b("skip_b", ".rec");
  ASSERT_TRUE(WriteRecording(a, 1));
  ASSERT_TRUE(WriteRecording(b, 2));
  const ToolRun r = Play("--headless " + ShellQuote(a.str()) + " /etc/passwd /no/such.rec " +
                         ShellQuote(b.str()));
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("frames    25"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("frames    50"), std::string::npos) << r.out;
  for (const char *said : {"/etc/passwd: not a recording", "/no/such.rec: No such file"}) {
    const size_t at = r.err.find(said);
    EXPECT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(said, at + 1), std::string::npos) << "said twice: " << r.err;
  }
  // Nothing that opens: nothing to play.
  const ToolRun none = Play("--headless /etc/passwd");
  EXPECT_EQ(none.status, 1);
}

// A file of another format, passed by mistake, is named, with the command
// that makes a recording of it, by every tool that reads recordings.
TEST(ToolsOnAnotherFormat, NameItAndSayHowToConvert) {
  struct Case {
    const char *extension;
    std::string bytes;
    const char *phrase;
  };
  std::string transport(3 * 188, '\0');
  for (size_t at = 0; at < transport.size(); at += 188) transport[at] = 0x47;
  const Case cases[] = {
      {".mp4", std::string("\0\0\0\x18" "ftypisom\0\0\0\0isomavc1", 24), "an MP4 file"},
      {".mkv", std::string("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01", 9), "a Matroska/WebM file"},
      {".ts", transport, "an MPEG transport stream"},
      {".avi", std::string("RIFF\x24\0\0\0" "AVI LIST", 16), "an AVI file"},
  };
  for (const Case &c : cases) {
    TempFile file("foreign", c.extension);
    {
      std::ofstream out(file.path, std::ios::binary);
      out << c.bytes << std::string(4096, '\x55');
    }
    std::string rec = file.str();
    rec.replace(rec.size() - std::strlen(c.extension), std::string::npos, ".rec");
    const std::string said = file.str() + " is " + c.phrase + ", not a recording: make one with " +
                             "`tavro-mux convert " + file.str() + " -o " + rec + "`";
    const std::string bin = std::string(TAVRO_BINARY_DIR) + "/";
    for (const std::string &tool : {PlayTool() + " --headless", bin + "tavro-info", bin + "tavro-mux describe"}) {
      SCOPED_TRACE(tool + " " + c.extension);
      const ToolRun r = RunTool(ChildEnv() + tool + " " + ShellQuote(file.str()));
      EXPECT_NE(r.status, 0);
      EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    }
  }
}

// Snapshots hold the colours the screen shows: the 75 % bars of the
// pattern at 191 and black at 0, where the library's BMP keeps the
// recorder's limited range (black 16, 75 % at 180).
TEST(PlayerHeadless, SnapshotsKeepTheColoursOnScreen) {
  TempFile rec("snap_colours", ".rec");
  ASSERT_TRUE(WriteRecording(rec, 1));
  struct Case {
    const char *format, *extension;
    int black, grey;  // the last bar and the first, as the file holds them
  };
  for (const Case &c : {Case{"png", ".png", 0, 191}, Case{"bmp", ".bmp", 16, 180}}) {
    SCOPED_TRACE(c.format);
    const std::filesystem::path dir = TempPath("snap_colours", "");
    std::filesystem::create_directories(dir);
    const ToolRun r = Play("--headless --snapshot-every 5 --snapshot-format " + std::string(c.format) +
                           " --snapshot-dir " + ShellQuote(dir.string()) + " " + ShellQuote(rec.str()));
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].extension(), c.extension);
    const auto image = ReadImageFile(files[0].string());
    ASSERT_TRUE(image);
    ASSERT_EQ(ReadCounter(*image), std::optional<uint32_t>(0));
    // Picture 0: bar i spans columns 44 i to 44 i + 43; row 200 is clear of
    // the noise patch and the counter.
    const uint32_t grey = image->at_picture(22, 200), black = image->at_picture(330, 200);
    for (int shift : {0, 8, 16}) {
      EXPECT_NEAR(static_cast<int>(grey >> shift & 0xFF), c.grey, 3) << std::hex << grey;
      EXPECT_NEAR(static_cast<int>(black >> shift & 0xFF), c.black, 3) << std::hex << black;
    }
    std::filesystem::remove_all(dir);
  }
}

// --start plays from the time, in any of its
// forms; nothing before it is delivered.
TEST(PlayerHeadless, StartsWhereToldTo) {
  TempFile rec("start_at", ".rec");
  ASSERT_TRUE(WriteRecording(rec, 4));
  for (const char *start : {"2", "0:02", "0:00:02.000"}) {
    SCOPED_TRACE(start);
    const ToolRun r = Play("--headless --start " + std::string(start) + " " + ShellQuote(rec.str()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("frames    50 "), std::string::npos) << r.out;  // pictures 50 to 99
  }
}

// --at goes to the picture of the recorder's clock: the latest at or
// before it, the first for a clock before the recording, the last for one
// after it. The test recording's clock starts at 1700000000
// (2023-11-14 22:13:20 UTC), a picture every 40 ms.
TEST(PlayerHeadless, AtStartsOnTheRecordersClock) {
  TempFile rec("at_clock", ".rec");
  ASSERT_TRUE(WriteRecording(rec, 3));  // pictures 0 to 74
  struct Case {
    const char *at;
    const char *frames;  // pictures delivered from there to the end
  };
  const Case cases[] = {
      {"2023-11-14T22:13:21", "frames    50 "},       // picture 25 on
      {"2023-11-14 22:13:21.500Z", "frames    38 "},  // 21.480 is picture 37
      {"1700000002", "frames    25 "},               // whole seconds of the clock
      {"2023-11-14T22:13:00", "frames    75 "},      // before the first picture
      {"2023-11-14T23:00:00", "frames    1 "},       // after the last
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.at);
    const ToolRun r = Play("--headless --at " + ShellQuote(c.at) + " " + ShellQuote(rec.str()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.frames), std::string::npos) << r.out;
  }
  const ToolRun bad = Play("--headless --at 22:13 " + ShellQuote(rec.str()));
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--at wants a clock time"), std::string::npos) << bad.err;
}

// A recording of sound only plays headless and tells its sound's length.
TEST(PlayerHeadless, SoundOnlyTellsItsDuration) {
  TempFile rec("sound_only", ".rec");
  ASSERT_TRUE(WriteRecording(rec, 2, "--stream-type 2 --audio g711a"));
  const ToolRun r = Play("--headless " + ShellQuote(rec.str()));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("sound     2.000 s (16000 samples at 8000 Hz, 50 frames)"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.err.find("no picture"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tavro::test

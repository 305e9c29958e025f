// tavro-play without a window: the summary of a headless run, snapshots
// every so often, a pushed stream recorded byte for byte, and the exit codes
// and messages of what goes wrong.
#include <sys/stat.h>

#include <chrono>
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
      {"--headless " + ShellQuote(text.str()), "", 1, "not a recording"},
      {"--headless " + ShellQuote(rec.str()) + " /no/such.rec", "", 1, "No such file"},
      {"", "", 2, "no recording given"},
      {"--bogus " + ShellQuote(rec.str()), "", 2, "unknown option --bogus"},
      {"--record x.rec " + ShellQuote(rec.str()), "", 2, "--record needs --stream"},
      {"--snapshot-every -1 " + ShellQuote(rec.str()), "", 2, "--snapshot-every"},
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

}  // namespace
}  // namespace tavro::test

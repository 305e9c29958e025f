// The benchmark programs' command lines: each answers --help with what it
// takes, and refuses an argument it does not know before it starts a run
// (some run for ten minutes).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_command.h"

namespace tavro::test {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> BenchPrograms() {
  std::vector<fs::path> found;
  const fs::path dir = fs::path(TAVRO_BINARY_DIR) / "bench";
  std::error_code ec;
  for (const auto &entry : fs::directory_iterator(dir, ec))
    if (entry.path().filename().string().rfind("bench_", 0) == 0 && entry.is_regular_file())
      found.push_back(entry.path());
  return found;
}

// A run that starts instead of answering is cut short (timeout's status
// 124) and fails the test.
constexpr int kCutShort = 124;
ToolRun RunBounded(const fs::path &program, const std::string &args) {
  return RunTool("timeout -k 10 60 " + ShellQuote(program.string()) + " " + args);
}

TEST(BenchCommandLine, HelpAnswersAndUnknownArgumentsAreRefused) {
  const std::vector<fs::path> programs = BenchPrograms();
  if (programs.empty()) GTEST_SKIP() << "the benchmarks are not built";
  for (const fs::path &p : programs) {
    SCOPED_TRACE(p.filename().string());
    const ToolRun help = RunBounded(p, "--help");
    EXPECT_EQ(help.status, 0) << help.out << help.err;  // not cut short either
    EXPECT_FALSE(help.out.empty()) << "nothing said on --help";
    const ToolRun unknown = RunBounded(p, "--no-such-option 1");
    EXPECT_NE(unknown.status, 0) << unknown.out << unknown.err;
    EXPECT_NE(unknown.status, kCutShort) << "cut short: the run started";
    EXPECT_LT(unknown.status, 128) << "killed: the run started";
  }
}

}  // namespace
}  // namespace tavro::test

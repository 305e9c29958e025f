// Runs a shell command and collects what it printed, for the tests that
// look at the built programs and the library from the outside.
#pragma once

#include <string>

namespace tavro::test {

struct CommandResult {
  int status = -1;     // exit status, -1 when it did not run or was killed
  std::string output;  // stdout and stderr together
};

CommandResult RunCommand(const std::string &command);

// Standard output only, into out (stderr goes where the test's goes); the
// exit status, -1 when it did not run or was killed.
int RunCapture(const std::string &command, std::string &out);

// What a program printed, each stream on its own, and its exit status (-1
// when it did not run or was killed). The program reads no input.
struct ToolRun {
  int status = -1;
  std::string out, err;
};
ToolRun RunTool(const std::string &command);

// Runs the test program itself again, in a fresh process, on the tests the
// filter names (disabled ones too: a test that only makes sense as a
// child's part is kept DISABLED_ so the parent's run skips it). `env` is
// put in front of the command (e.g. "A=1 -u B", as env takes it).
ToolRun RunTestsInChild(const std::string &gtest_filter, const std::string &env = "");

// Quotes a value for the shell (single quotes).
std::string ShellQuote(const std::string &value);

}  // namespace tavro::test

/*
 * Runs commands through the shell and collects their output, either from a pipe while the command
 * runs or from temporary files once it has ended. An exit status is passed on as it is, and a
 * command that could not be run or ended by a signal gives -1.
 */
#include "support/run_command.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>

#include "support/temp_file.h"

namespace tavro::test {

int RunCapture(const std::string &command, std::string &out) {
  out.clear();
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buf[4096];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, got);
  // The pipe is read to its end first: a child blocked on a full pipe would never let pclose
  // return.
  const int status = pclose(pipe);
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

CommandResult RunCommand(const std::string &command) {
  CommandResult result;
  // The braces make the redirection cover a whole list such as a; b, not just its last command.
  result.status = RunCapture("{ " + command + " ; } 2>&1", result.output);
  return result;
}

namespace {
std::string Slurp(const std::filesystem::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
}  // namespace

ToolRun RunTool(const std::string &command) {
  const TempFile out("tool_stdout", ".txt"), err("tool_stderr", ".txt");
  const std::string full = command + " >" + ShellQuote(out.str()) + " 2>" + ShellQuote(err.str()) + " </dev/null";
  ToolRun r;
  const int raw = std::system(full.c_str());
  r.status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = Slurp(out.path);
  r.err = Slurp(err.path);
  return r;
}

ToolRun RunTestsInChild(const std::string &gtest_filter, const std::string &env) {
  // The link is resolved here because inside the shell /proc/self would mean another process.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  return RunTool("env " + env + " " + ShellQuote(self) + " --gtest_also_run_disabled_tests --gtest_filter=" +
                 ShellQuote(gtest_filter));
}

std::string ShellQuote(const std::string &value) {
  std::string quoted = "'";
  for (char c : value) {
    // Nothing can be escaped inside single quotes, so the quoting is closed, an escaped quote
    // added and the quoting opened again.
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

}  // namespace tavro::test

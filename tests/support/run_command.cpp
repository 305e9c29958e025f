#include "support/run_command.h"

#include <cstdio>
#include <sys/wait.h>

namespace tavro::test {

int RunCapture(const std::string &command, std::string &out) {
  out.clear();
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buf[4096];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, got);
  const int status = pclose(pipe);
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

CommandResult RunCommand(const std::string &command) {
  CommandResult result;
  result.status = RunCapture("{ " + command + " ; } 2>&1", result.output);
  return result;
}

std::string ShellQuote(const std::string &value) {
  std::string quoted = "'";
  for (char c : value) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

}  // namespace tavro::test

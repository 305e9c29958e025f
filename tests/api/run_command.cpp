/*
 * Runs a shell command to its end, gathering stdout and stderr in one string, and quotes values so
 * the shell takes each as a single word.
 */
#include "api/run_command.h"

#include <cstdio>
#include <sys/wait.h>

namespace tavro::test {

CommandResult RunCommand(const std::string &command) {
  CommandResult result;
  const std::string full = "{ " + command + " ; } 2>&1";
  FILE *pipe = popen(full.c_str(), "r");
  if (!pipe) return result;
  char buf[4096];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, pipe)) > 0) result.output.append(buf, got);
  const int status = pclose(pipe);
  if (status != -1 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

std::string ShellQuote(const std::string &value) {
  std::string quoted = "'";
  for (char c : value) {
    // Closes the quotes, adds an escaped quote and reopens them: a'b becomes 'a'\''b'.
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

}  // namespace tavro::test

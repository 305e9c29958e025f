// Runs a shell command and collects its standard output.
#pragma once

#include <cstdio>
#include <cstdlib>  // std::system, WIFEXITED
#include <string>

namespace tavro::writer::test {

// The command's exit status (-1 if it could not run); out gets its output.
inline int RunCapture(const std::string &command, std::string &out) {
  out.clear();
  std::FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buf[4096];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, got);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tavro::writer::test

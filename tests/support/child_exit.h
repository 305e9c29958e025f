// The end of a check that runs in a child process of its own (a death test
// whose child must exit normally): the failures found go to stderr, and the
// child exits at once, 0 when there were none and 1 otherwise, running no
// handler or destructor of the parent's objects.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tavro::test {

[[noreturn]] inline void ExitWith(const std::string &failures) {
  if (!failures.empty()) std::fputs(failures.c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(failures.empty() ? 0 : 1);
}

}  // namespace tavro::test

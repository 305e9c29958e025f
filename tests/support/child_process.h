// A program run beside the test, for tests that talk to it while it runs
// (send it keys, look at its windows): started through the shell, its
// output collected in files, killed when the test ends however it ends.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "support/temp_file.h"

namespace tavro::test {

class ChildProcess {
 public:
  // Runs `sh -c command` with standard input from /dev/null.
  explicit ChildProcess(const std::string &command);
  ~ChildProcess();  // SIGKILL and reap, when still running
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The exit status once the program has ended (-1 when a signal ended it),
  // or nothing when it still runs after timeout_ms.
  std::optional<int> WaitExit(int timeout_ms);
  bool running();

  // What it printed so far.
  std::string out() const;
  std::string err() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  TempFile out_{"child_stdout", ".txt"}, err_{"child_stderr", ".txt"};
};

}  // namespace tavro::test

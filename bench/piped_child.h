// A program the benchmarks feed through its standard input: started with a
// pipe there, its output (and, if asked, its errors) to /dev/null, without
// sound, and killed if the benchmark process dies first.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace bench {

struct PipedChild {
  pid_t pid = -1;
  int in = -1;  // the write end of the child's standard input
};

// argv ends without the null; pid -1 when the pipe or the fork failed.
inline PipedChild StartPiped(const char *path, std::vector<const char *> argv, bool quiet_errors) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(fds[0], 0);
    close(fds[1]);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    if (quiet_errors) dup2(null, 2);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    execv(path, const_cast<char *const *>(argv.data()));
    _exit(127);
  }
  close(fds[0]);
  if (pid < 0) {
    close(fds[1]);
    return {};
  }
  return {pid, fds[1]};
}

// Writes all n bytes; false when the reader went away.
inline bool WriteAll(int fd, const void *p, size_t n) {
  const auto *b = static_cast<const uint8_t *>(p);
  for (size_t at = 0; at < n;) {
    const ssize_t w = write(fd, b + at, n - at);
    if (w <= 0) return false;
    at += static_cast<size_t>(w);
  }
  return true;
}

}  // namespace bench

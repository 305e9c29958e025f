/*
 * Forks a shell with its output in two temporary files and polls for its end. The constructor
 * forks only when all three descriptors opened, and the parent closes its own copies either way.
 * The first wait that finds the child ended reaps it and fills status_; later calls answer from
 * status_, because the kernel may by then have given the pid to another process.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

namespace tavro::test {

namespace {
std::string Slurp(const std::filesystem::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
}  // namespace

ChildProcess::ChildProcess(const std::string &command) {
  // Opened before fork: after it only async-signal-safe calls are made.
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const pid_t parent = getpid();
  if (in >= 0 && out >= 0 && err >= 0) pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before prctl sends no signal, so the child compares its parent with the
    // pid taken before the fork.
    if (getppid() != parent) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  for (int fd : {in, out, err})
    if (fd >= 0) close(fd);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    int raw = 0;
    waitpid(pid_, &raw, 0);
  }
}

std::optional<int> ChildProcess::WaitExit(int timeout_ms) {
  if (status_ || pid_ <= 0) return status_;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int raw = 0;
    const pid_t r = waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
      // An exit with 3 gives 3, a death by SIGSEGV gives -1.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
      return status_;
    }
    if (r < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A zero timeout makes a single check without sleeping, which also reaps a child that has just
// ended.
bool ChildProcess::running() { return started() && !WaitExit(0); }

std::string ChildProcess::out() const { return Slurp(out_.path); }
std::string ChildProcess::err() const { return Slurp(err_.path); }

}  // namespace tavro::test

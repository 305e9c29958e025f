/*
 * Starts a private Xvfb, learns its display number through a pipe and shuts it down again.
 * StartOnce creates the log and the pipe, forks, and blocks until the number arrives, the server
 * exits or the deadline passes; Start makes up to three such attempts. Stop sends SIGTERM, gives
 * Reap a bounded time and falls back on Kill, then deletes the log. Reap and Kill set pid_ back to
 * -1 once the child is collected, so that a pid no longer ours is not signalled. SharedXServer
 * keeps one server for the whole process.
 */
#include "support/xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/x11/deadline.h"
#include "support/run_command.h"

namespace tavro::test {

namespace {

// Xvfb starts in well under a second; the bound is for a loaded 2-core box.
constexpr int kStartTimeoutMs = 30000;
constexpr int kStopTimeoutMs = 5000;

// Reads the display number line from the pipe; false on EOF (the server exited)
// or when the deadline passes first.
bool read_display_number(int fd, const platform::Deadline &deadline, int *number, std::string *why) {
  std::string line;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int left = deadline.ms_left();
    int r = poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) {
      *why = "timed out waiting for Xvfb to report its display";
      return false;
    }
    if (r < 0) {
      *why = std::string("poll: ") + std::strerror(errno);
      return false;
    }
    char buf[32];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *why = "Xvfb exited before reporting its display";
      return false;
    }
    // A read may return only part of the line, so the pieces are joined until the newline comes.
    line.append(buf, static_cast<size_t>(n));
    size_t eol = line.find('\n');
    if (eol != std::string::npos) {
      char *end = nullptr;
      long v = std::strtol(line.c_str(), &end, 10);
      if (end == line.c_str() || v < 0 || v > 65535) {
        *why = "Xvfb reported no display number: " + line;
        return false;
      }
      *number = static_cast<int>(v);
      return true;
    }
    if (line.size() > 64) {
      *why = "Xvfb wrote an unexpected display line";
      return false;
    }
  }
}

}  // namespace

XvfbServer::~XvfbServer() { Stop(); }

bool XvfbServer::OwnIpcNamespacePossible() {
  // The trial command runs on the first call only; its answer is kept for the life of the process.
  static const bool possible =
      RunCommand("unshare --user --map-root-user --ipc true 2>/dev/null").status == 0;
  return possible;
}

// Two servers starting at the same moment can both go for the same free
// display; the loser exits, and a second try finds another.
bool XvfbServer::Start() {
  if (running()) return true;
  constexpr int kAttempts = 3;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (StartOnce()) return true;
    std::string why = error_;
    Stop();
    error_ = why;
  }
  return false;
}

bool XvfbServer::StartOnce() {
  error_.clear();

  // This must be a writable array, because mkstemp puts the real name in place of the X
  // characters.
  char log_template[] = "/tmp/tavro-xvfb-XXXXXX";
  int log_fd = mkstemp(log_template);
  if (log_fd < 0) {
    error_ = std::string("mkstemp: ") + std::strerror(errno);
    return false;
  }
  log_path_ = log_template;

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error_ = std::string("pipe2: ") + std::strerror(errno);
    close(log_fd);
    return false;
  }

  // Everything the child needs is built before fork: after fork only
  // async-signal-safe calls are allowed.
  const int kChildFd = 3;
  std::vector<std::string> args;
  if (own_ipc_namespace_)
    for (const char *a : {"unshare", "--user", "--map-root-user", "--ipc"}) args.push_back(a);
  args.push_back("Xvfb");
  for (const char *a : {"-displayfd", "3", "-nolisten", "tcp", "-noreset"}) args.push_back(a);
  args.push_back(shared_memory_ ? "+extension" : "-extension");
  args.push_back("MIT-SHM");
  const std::string geometry = "1280x1024x" + std::to_string(depth_);
  for (int screen = 0; screen < screens_; ++screen)
    for (const std::string &a : {std::string("-screen"), std::to_string(screen), geometry})
      args.push_back(a);
  std::vector<char *> argv;
  // These pointers lead into the strings of args, so args must not change from here until the
  // exec.
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t parent = getpid();
  int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);

  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Covers a parent that died before prctl took effect, when no signal would come.
    if (getppid() != parent) _exit(127);
    if (null_fd >= 0) dup2(null_fd, 0);
    dup2(log_fd, 1);
    dup2(log_fd, 2);
    // dup2 onto the same descriptor does nothing and would leave close-on-exec set, so the flag is
    // cleared by hand. In the other case the copy made by dup2 comes without the flag.
    if (fds[1] == kChildFd) {
      fcntl(kChildFd, F_SETFD, 0);
    } else {
      dup2(fds[1], kChildFd);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // While the parent held this write end, the read below would see no end of file when the server
  // exits early.
  close(fds[1]);
  close(log_fd);
  if (null_fd >= 0) close(null_fd);
  if (pid < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    close(fds[0]);
    return false;
  }
  pid_ = pid;
  owner_ = getpid();

  int number = -1;
  std::string why;
  bool ok = read_display_number(fds[0], platform::Deadline(kStartTimeoutMs),
                                &number, &why);
  close(fds[0]);
  if (!ok) {
    // The log is read now because Start calls Stop after a failed attempt, and Stop deletes it.
    error_ = why + LogTail();
    Kill();
    return false;
  }
  display_number_ = number;
  display_ = ":" + std::to_string(number);
  return true;
}

void XvfbServer::Reap(int timeout_ms) {
  const platform::Deadline deadline(timeout_ms);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    // ECHILD means there is no such child left to wait for, so it counts as collected. On a
    // timeout pid_ is kept, and Stop goes on to Kill.
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
      pid_ = -1;
      return;
    }
    if (deadline.ms_left() == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void XvfbServer::Stop() {
  if (!OwnedHere()) return;
  if (running()) {
    kill(pid_, SIGTERM);
    Reap(kStopTimeoutMs);
    if (running()) Kill();
  }
  if (!log_path_.empty()) {
    unlink(log_path_.c_str());
    log_path_.clear();
  }
}

void XvfbServer::Kill() {
  if (!running() || !OwnedHere()) return;
  kill(pid_, SIGKILL);
  int status = 0;
  // SIGKILL cannot be caught or ignored, so this wait has no time limit; it is only repeated when
  // a signal interrupts it.
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

// The last argument replaces a DISPLAY that is already set, so clients that follow it reach this
// server and not the user's own.
void XvfbServer::ExportDisplay() const { setenv("DISPLAY", display_.c_str(), 1); }

std::string XvfbServer::LogTail() const {
  std::ifstream in(log_path_);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  if (s.size() > 2000) s = s.substr(s.size() - 2000);
  return s.empty() ? std::string() : "\nXvfb said:\n" + s;
}

XvfbServer *SharedXServer() {
  static std::once_flag once;
  static std::unique_ptr<XvfbServer> server;
  static std::string failure;
  // A failed start is not tried again: each later call reports the same stored failure and returns
  // null. The static pointer owns the server, and its destructor stops it at a normal exit.
  std::call_once(once, [] {
    auto s = std::make_unique<XvfbServer>();
    if (s->Start()) {
      s->ExportDisplay();
      server = std::move(s);
    } else {
      failure = s->error();
    }
  });
  if (!server) {
    ADD_FAILURE() << "cannot start the private X server: " << failure;
    return nullptr;
  }
  return server.get();
}

}  // namespace tavro::test

/*
 * Checks that a SigpipeGuard blocks SIGPIPE for the calling thread while it lives, and that on its
 * end it takes back a signal raised meanwhile and restores the mask. A SIGPIPE that was blocked
 * and pending before the guard has to stay so.
 */
#include "platform/x11/sigpipe_guard.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tavro::platform {
namespace {

bool pipe_pending() {
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

bool pipe_blocked() {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, SIGPIPE) == 1;
}

// The default action of SIGPIPE ends the process, so surviving the write is
// the check; the pending set shows the signal really was raised.
TEST(SigpipeGuardTest, WriteToClosedPeerFailsWithoutEndingTheProcess) {
  ASSERT_FALSE(pipe_blocked());
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  close(fds[1]);
  {
    SigpipeGuard guard;
    EXPECT_TRUE(pipe_blocked());
    char byte = 0;
    errno = 0;
    EXPECT_EQ(write(fds[0], &byte, 1), -1);
    EXPECT_EQ(errno, EPIPE);
    EXPECT_TRUE(pipe_pending());
  }
  EXPECT_FALSE(pipe_pending());
  EXPECT_FALSE(pipe_blocked());
  close(fds[0]);
}

TEST(SigpipeGuardTest, LeavesAnAlreadyBlockedMaskAndForeignSignalAlone) {
  sigset_t pipe, old;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &pipe, &old), 0);
  // Sent to this thread while blocked, the signal stays pending instead of ending the process.
  ASSERT_EQ(pthread_kill(pthread_self(), SIGPIPE), 0);
  { SigpipeGuard guard; }
  EXPECT_TRUE(pipe_blocked());
  EXPECT_TRUE(pipe_pending());
  timespec zero{0, 0};
  // The pending signal is taken here, before the old mask returns; unblocking it while pending
  // would end the process.
  sigtimedwait(&pipe, nullptr, &zero);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace
}  // namespace tavro::platform

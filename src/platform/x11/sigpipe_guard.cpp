/*
 * Holds SIGPIPE back for the calling thread while the object lives, then swallows one raised
 * meanwhile before restoring the mask; it has to be destroyed on the thread that made it.
 */
#include "platform/x11/sigpipe_guard.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

namespace tavro::platform {

namespace {
sigset_t sigpipe_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

bool sigpipe_pending() {
  sigset_t pending;
  sigemptyset(&pending);
  return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}
}  // namespace

SigpipeGuard::SigpipeGuard() {
  sigset_t pipe = sigpipe_set();
  if (pthread_sigmask(SIG_BLOCK, &pipe, &old_mask_) != 0) return;
  blocked_ = true;
  // One that was already waiting belongs to someone else: leave it.
  was_pending_ = sigpipe_pending();
}

SigpipeGuard::~SigpipeGuard() {
  if (!blocked_) return;
  sigset_t pipe = sigpipe_set();
  // Only a signal that appeared during the guard's life is consumed, and the zero timeout keeps
  // that from waiting.
  if (!was_pending_ && sigpipe_pending()) {
    timespec zero{0, 0};
    sigtimedwait(&pipe, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

}  // namespace tavro::platform

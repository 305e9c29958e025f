#include "platform/kernel.h"

#include <chrono>

namespace tavro::platform {

namespace {
using steady = std::chrono::steady_clock;

// Deadline for a timeout; kWaitForever has none.
bool wait_until_or_forever(std::condition_variable &cv, std::unique_lock<std::mutex> &lock,
                           uint32_t timeout_ms, const std::function<bool()> &ready) {
  if (timeout_ms == kWaitForever) {
    cv.wait(lock, ready);
    return true;
  }
  return cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready);
}
}  // namespace

void sleep_ms(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

uint64_t Clock::now_ns() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(steady::now().time_since_epoch()).count());
}
uint64_t Clock::now_us() { return now_ns() / 1000; }
uint32_t Clock::now_ms() { return static_cast<uint32_t>(now_ns() / 1000000); }

// ---- Event ----------------------------------------------------------------

// A wait_any caller registers one of these with both events; set() wakes it.
struct Event::Waiter {
  std::mutex mutex;
  std::condition_variable cv;
  bool woken = false;
};

Event::Event(bool manual_reset, bool initially_set)
    : manual_reset_(manual_reset), signalled_(initially_set) {}

Event::~Event() = default;

void Event::set() {
  std::lock_guard<std::mutex> lock(mutex_);
  signalled_ = true;
  if (manual_reset_)
    cv_.notify_all();
  else
    cv_.notify_one();
  for (Waiter *w : waiters_) {
    if (!w) continue;
    std::lock_guard<std::mutex> wl(w->mutex);
    w->woken = true;
    w->cv.notify_all();
  }
}

void Event::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  signalled_ = false;
}

bool Event::is_set() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return signalled_;
}

bool Event::try_consume_locked() {
  if (!signalled_) return false;
  if (!manual_reset_) signalled_ = false;
  return true;
}

bool Event::wait(uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!wait_until_or_forever(cv_, lock, timeout_ms, [this] { return signalled_; })) return false;
  try_consume_locked();
  return true;
}

void Event::add_waiter(Waiter *w) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Waiter *&slot : waiters_) {
    if (!slot) {
      slot = w;
      return;
    }
  }
  // More concurrent wait_any callers than slots: the caller falls back to
  // polling (see wait_any), so nothing is lost.
}

void Event::remove_waiter(Waiter *w) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Waiter *&slot : waiters_)
    if (slot == w) slot = nullptr;
}

int Event::wait_any(Event &a, Event &b, uint32_t timeout_ms) {
  Waiter waiter;
  a.add_waiter(&waiter);
  b.add_waiter(&waiter);
  const auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
  int result = -1;
  for (;;) {
    {
      std::lock_guard<std::mutex> la(a.mutex_);
      if (a.try_consume_locked()) {
        result = 0;
        break;
      }
    }
    {
      std::lock_guard<std::mutex> lb(b.mutex_);
      if (b.try_consume_locked()) {
        result = 1;
        break;
      }
    }
    std::unique_lock<std::mutex> wl(waiter.mutex);
    if (!waiter.woken) {
      // Slices of at most 50 ms cover a registration that found no free slot.
      auto slice = steady::now() + std::chrono::milliseconds(50);
      if (timeout_ms != kWaitForever && deadline < slice) slice = deadline;
      waiter.cv.wait_until(wl, slice, [&] { return waiter.woken; });
    }
    waiter.woken = false;
    if (timeout_ms != kWaitForever && steady::now() >= deadline) {
      wl.unlock();
      // One last look: a signal that raced the deadline still counts.
      std::lock_guard<std::mutex> la(a.mutex_);
      if (a.try_consume_locked()) {
        result = 0;
      } else {
        std::lock_guard<std::mutex> lb(b.mutex_);
        if (b.try_consume_locked()) result = 1;
      }
      break;
    }
  }
  a.remove_waiter(&waiter);
  b.remove_waiter(&waiter);
  return result;
}

// ---- Semaphore ------------------------------------------------------------

Semaphore::Semaphore(int32_t initial, int32_t maximum) : count_(initial), maximum_(maximum) {}

bool Semaphore::release(int32_t n, int32_t *previous) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (n <= 0 || count_ > maximum_ - n) return false;
  if (previous) *previous = count_;
  count_ += n;
  if (n == 1)
    cv_.notify_one();
  else
    cv_.notify_all();
  return true;
}

bool Semaphore::wait(uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!wait_until_or_forever(cv_, lock, timeout_ms, [this] { return count_ > 0; })) return false;
  --count_;
  return true;
}

int32_t Semaphore::count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

// ---- RecursiveMutex -------------------------------------------------------

bool RecursiveMutex::lock_for(uint32_t timeout_ms) {
  if (timeout_ms == kWaitForever) {
    m_.lock();
    return true;
  }
  return m_.try_lock_for(std::chrono::milliseconds(timeout_ms));
}

// ---- Thread ---------------------------------------------------------------

Thread::~Thread() {
  if (thread_.joinable()) thread_.join();
}

namespace {
// The starting thread sets the event right after the thread exists; the
// wait is only re-armed, never expected to run out.
constexpr uint32_t kReadyWaitMs = 1000;
}  // namespace

bool Thread::start(std::function<void()> fn) {
  if (thread_.joinable() || !fn) return false;
  auto done = std::make_shared<Event>(true, false);
  // The new thread starts its work only once running() and is_current()
  // answer for it: a callback from its first moments must find its own
  // thread running, and know it is on it.
  auto ready = std::make_shared<Event>(true, false);
  try {
    thread_ = std::thread([fn = std::move(fn), done, ready] {
      while (!ready->wait(kReadyWaitMs)) {
      }
      fn();
      done->set();
    });
  } catch (...) {
    return false;
  }
  done_ = std::move(done);
  id_.store(thread_.get_id());
  attached_.store(true);
  ready->set();
  return true;
}

bool Thread::wait(uint32_t timeout_ms) {
  if (!thread_.joinable()) return true;
  if (is_current()) return false;  // a thread cannot wait for its own end
  if (!done_->wait(timeout_ms)) return false;
  thread_.join();
  done_.reset();
  attached_.store(false);
  id_.store(std::thread::id{});
  return true;
}

}  // namespace tavro::platform

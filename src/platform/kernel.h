// Kernel services the players stand on: threads, events, semaphores, a
// recursive mutex, sleeping and a monotonic clock.
//
// Every wait takes a timeout in milliseconds; kWaitForever exists for the
// few places that are known to end (a thread that has been told to stop),
// everything else waits a bounded time and looks at its stop flags again.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tavro::platform {

inline constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

void sleep_ms(uint32_t ms);

// Monotonic high-resolution clock (the steady clock), in the three units the
// players use.
struct Clock {
  static uint64_t now_ns();
  static uint64_t now_us();
  static uint32_t now_ms();  // wraps after 49.7 days, like a tick count
};

// An event, auto-reset (a successful wait consumes the signal) or manual-reset
// (stays signalled until reset).
class Event {
 public:
  explicit Event(bool manual_reset = false, bool initially_set = false);
  ~Event();
  Event(const Event &) = delete;
  Event &operator=(const Event &) = delete;

  void set();
  void reset();
  bool is_set() const;
  // True when the event was (or became) signalled within timeout_ms.
  bool wait(uint32_t timeout_ms);

  // Waits until a or b is signalled. Returns 0 for a, 1 for b (a wins when
  // both are), -1 on timeout. An auto-reset event is consumed only when it
  // is the one returned.
  static int wait_any(Event &a, Event &b, uint32_t timeout_ms);

 private:
  struct Waiter;
  bool try_consume_locked();
  void add_waiter(Waiter *w);
  void remove_waiter(Waiter *w);

  const bool manual_reset_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_;
  Waiter *waiters_[4] = {};  // wait_any registrations (few at a time)
};

// Counting semaphore with a maximum. release() fails, changing nothing,
// when it would take the count above the maximum.
class Semaphore {
 public:
  Semaphore(int32_t initial, int32_t maximum);
  Semaphore(const Semaphore &) = delete;
  Semaphore &operator=(const Semaphore &) = delete;

  bool release(int32_t n = 1, int32_t *previous = nullptr);
  bool wait(uint32_t timeout_ms);
  int32_t count() const;
  int32_t maximum() const { return maximum_; }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  int32_t count_;
  const int32_t maximum_;
};

// Re-entrant mutex; lock_for gives up after a timeout.
class RecursiveMutex {
 public:
  void lock() { m_.lock(); }
  bool try_lock() { return m_.try_lock(); }
  bool lock_for(uint32_t timeout_ms);
  void unlock() { m_.unlock(); }

 private:
  std::recursive_timed_mutex m_;
};

// A joinable thread whose end can be waited for with a timeout. start and
// wait are called by one thread at a time (the owner serialises them);
// running and is_current may be asked from any thread at any time.
class Thread {
 public:
  Thread() = default;
  ~Thread();  // joins a thread that is still attached
  Thread(const Thread &) = delete;
  Thread &operator=(const Thread &) = delete;

  // Starts fn on a new thread. Fails when a thread is already attached.
  bool start(std::function<void()> fn);
  // True once the thread has ended (or none is attached) within timeout_ms;
  // the thread is then joined and detached from this object.
  bool wait(uint32_t timeout_ms);
  // True from start until a wait has seen the thread end, like a thread
  // handle that has not been closed yet.
  bool running() const { return attached_.load(); }
  bool is_current() const { return id_.load() == std::this_thread::get_id(); }

 private:
  std::thread thread_;
  std::shared_ptr<Event> done_;
  std::atomic<bool> attached_{false};
  std::atomic<std::thread::id> id_{};
};

}  // namespace tavro::platform

// Kernel layer: waits that end on time or on their signal, and the reset,
// consumption and maximum rules the players depend on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/kernel.h"

namespace {

using namespace tavro::platform;
using std::chrono::milliseconds;
using steady = std::chrono::steady_clock;

// Milliseconds that fn took.
int64_t ElapsedMs(const std::function<void()> &fn) {
  const auto start = steady::now();
  fn();
  return std::chrono::duration_cast<milliseconds>(steady::now() - start).count();
}

// Generous bounds: a loaded 2-core machine may be late by a lot, never early.
constexpr uint32_t kTimeoutMs = 120;
constexpr int64_t kLateMs = 3000;

// Each wait is set up so that nothing can satisfy it: the events are never set, the semaphore
// holds 0, and two helper threads keep the mutex and the Thread object busy until the rows have
// run.
TEST(KernelWaits, TimedWaitsGiveUpOnTime) {
  struct Case {
    const char *name;
    std::function<bool()> wait;  // must fail after kTimeoutMs
  };
  Event auto_event(false), manual_event(true), other(false);
  Semaphore empty(0, 5);
  RecursiveMutex held;
  std::atomic<bool> release_mutex{false};
  // The owner of a recursive mutex can lock it again, so the timeout shows only when another
  // thread is the owner.
  std::thread holder([&] {
    held.lock();
    while (!release_mutex) sleep_ms(2);
    held.unlock();
  });
  // A successful try_lock means the holder has not got there yet; the lock is given back at once
  // so that it can. The loop ends on the first refusal.
  while (held.try_lock()) {  // wait until the other thread holds it
    held.unlock();
    sleep_ms(1);
  }
  Thread busy;
  std::atomic<bool> end_busy{false};
  ASSERT_TRUE(busy.start([&] {
    while (!end_busy) sleep_ms(2);
  }));

  const Case cases[] = {
      {"auto-reset event", [&] { return auto_event.wait(kTimeoutMs); }},
      {"manual-reset event", [&] { return manual_event.wait(kTimeoutMs); }},
      {"wait_any", [&] { return Event::wait_any(auto_event, other, kTimeoutMs) != -1; }},
      {"semaphore", [&] { return empty.wait(kTimeoutMs); }},
      {"mutex held elsewhere", [&] { return held.lock_for(kTimeoutMs); }},
      {"thread still running", [&] { return busy.wait(kTimeoutMs); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    bool result = true;
    const int64_t ms = ElapsedMs([&] { result = c.wait(); });
    EXPECT_FALSE(result);
    EXPECT_GE(ms, kTimeoutMs - 2);  // steady-clock rounding, never a real early return
    EXPECT_LT(ms, kTimeoutMs + kLateMs);
  }
  release_mutex = true;
  holder.join();
  end_busy = true;
  EXPECT_TRUE(busy.wait(kWaitForever));
  EXPECT_FALSE(busy.running());
}

TEST(KernelWaits, ZeroTimeoutOnlyLooks) {
  Event e(false);
  Semaphore s(0, 1);
  EXPECT_FALSE(e.wait(0));
  EXPECT_FALSE(s.wait(0));
  Event other(true);
  EXPECT_EQ(Event::wait_any(e, other, 0), -1);
  e.set();
  EXPECT_TRUE(e.wait(0));
}

TEST(KernelWaits, SignalFromAnotherThreadEndsTheWaitEarly) {
  struct Case {
    const char *name;
    std::function<void()> signal;
    std::function<bool()> wait;
  };
  Event a(false), b(false), m(true);
  Semaphore s(0, 3);
  const Case cases[] = {
      {"event", [&] { m.set(); }, [&] { return m.wait(20000); }},
      {"semaphore", [&] { s.release(); }, [&] { return s.wait(20000); }},
      {"wait_any, second", [&] { b.set(); }, [&] { return Event::wait_any(a, b, 20000) == 1; }},
      {"wait_any, first", [&] { a.set(); }, [&] { return Event::wait_any(a, b, 20000) == 0; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The signal is sent after 30 ms; if it came before the wait began, the event or semaphore
    // would still keep it. The wait may last 20 s, so ending within 10 s proves that the signal
    // and not the timeout ended it.
    std::thread signaller([&] {
      sleep_ms(30);
      c.signal();
    });
    bool result = false;
    const int64_t ms = ElapsedMs([&] { result = c.wait(); });
    signaller.join();
    EXPECT_TRUE(result);
    EXPECT_LT(ms, 10000);
  }
}

TEST(KernelEvent, AutoResetIsConsumedManualResetStays) {
  Event autoe(false), manual(true);
  autoe.set();
  manual.set();
  EXPECT_TRUE(autoe.wait(0));
  EXPECT_FALSE(autoe.wait(0)) << "an auto-reset event wakes one wait only";
  EXPECT_FALSE(autoe.is_set());
  EXPECT_TRUE(manual.wait(0));
  EXPECT_TRUE(manual.wait(0));
  EXPECT_TRUE(manual.is_set());
  manual.reset();
  EXPECT_FALSE(manual.wait(0));
  Event initially(false, true);
  EXPECT_TRUE(initially.wait(0));
  EXPECT_FALSE(initially.wait(0));
}

// Both threads wait for up to 600 ms. The one that wakes clears the event, and the other runs into
// its timeout. The count is 1 even if a thread starts late, since the event stays set until a wait
// takes it.
TEST(KernelEvent, OneSetOfAnAutoResetEventReleasesOneOfTwoWaiters) {
  Event e(false);
  std::atomic<int> woken{0};
  auto waiter = [&] {
    if (e.wait(600)) ++woken;
  };
  std::thread t1(waiter), t2(waiter);
  sleep_ms(50);
  e.set();
  t1.join();
  t2.join();
  EXPECT_EQ(woken.load(), 1);
}

TEST(KernelEvent, WaitAnyReturnsAndConsumesOnlyTheSignalledOne) {
  struct Case {
    const char *name;
    bool a_manual, b_manual, set_a, set_b;
    int expected;
    bool a_after, b_after;
  };
  // When both are set, a is reported and b is left for the next wait. With two auto-reset events
  // this gives 0, a cleared and b still set; a manual-reset event stays set even when it is the
  // one reported.
  const Case cases[] = {
      {"only b", false, false, false, true, 1, false, false},
      {"only a", false, false, true, false, 0, false, false},
      {"both: a wins, b kept", false, false, true, true, 0, false, true},
      {"manual b stays set", false, true, false, true, 1, false, true},
      {"manual a stays set, auto b kept", true, false, true, true, 0, true, true},
      {"neither", false, false, false, false, -1, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Event a(c.a_manual), b(c.b_manual);
    if (c.set_a) a.set();
    if (c.set_b) b.set();
    EXPECT_EQ(Event::wait_any(a, b, 10), c.expected);
    EXPECT_EQ(a.is_set(), c.a_after);
    EXPECT_EQ(b.is_set(), c.b_after);
  }
}

TEST(KernelSemaphore, ReleaseAtMaximumFailsAndKeepsTheCount) {
  Semaphore s(1, 3);
  int32_t previous = -1;
  EXPECT_TRUE(s.release(1, &previous));
  EXPECT_EQ(previous, 1);
  // A release is all or nothing: with the count at 2 and the maximum at 3, asking for 2 adds none,
  // not the one that would fit.
  EXPECT_FALSE(s.release(2, &previous)) << "2 + 2 is above the maximum";
  EXPECT_EQ(previous, 1) << "a refused release reports nothing";
  EXPECT_EQ(s.count(), 2);
  EXPECT_TRUE(s.release(1));
  EXPECT_FALSE(s.release(1));
  EXPECT_EQ(s.count(), 3);
  EXPECT_FALSE(s.release(0));
  EXPECT_FALSE(s.release(-1));
  EXPECT_EQ(s.count(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(s.wait(0));
  EXPECT_FALSE(s.wait(0));
  EXPECT_EQ(s.count(), 0);
  Semaphore big(0, 5000);  // a frame queue's size: a release near it must not overflow
  EXPECT_TRUE(big.release(5000));
  // 5000 + 0x7FFFFFFF does not fit in 32 signed bits; a sum wrapped to a negative value would look
  // as if it were below the maximum.
  EXPECT_FALSE(big.release(0x7FFFFFFF));
  EXPECT_EQ(big.count(), 5000);
}

TEST(KernelThread, WaitJoinsAndAThreadCannotWaitForItself) {
  Thread t;
  EXPECT_TRUE(t.wait(0)) << "no thread attached: nothing to wait for";
  std::atomic<bool> go{false};
  std::atomic<int> self_wait{-1};
  // The thread stays alive until go is set, so the second start and running() meet a thread that
  // is surely active. A wait for itself could never be satisfied, so t.wait has to return false
  // there; a self_wait still at -1 would show that the line was not reached.
  ASSERT_TRUE(t.start([&] {
    while (!go) sleep_ms(1);
    self_wait = t.wait(0) ? 1 : 0;
  }));
  EXPECT_FALSE(t.start([] {})) << "one thread at a time";
  EXPECT_TRUE(t.running());
  go = true;
  EXPECT_TRUE(t.wait(20000));
  EXPECT_FALSE(t.running());
  EXPECT_EQ(self_wait.load(), 0);
  // The object can run the next thread once the last one was waited for.
  std::atomic<bool> ran{false};
  ASSERT_TRUE(t.start([&] { ran = true; }));
  EXPECT_TRUE(t.wait(20000));
  EXPECT_TRUE(ran);
}

TEST(KernelClock, UnitsAgreeAndNeverGoBack) {
  const uint64_t ns = Clock::now_ns();
  const uint64_t us = Clock::now_us();
  sleep_ms(20);
  const uint64_t ns2 = Clock::now_ns();
  // us was read after ns and the division rounds down, so on one shared clock us cannot be
  // smaller: ns = 5999 gives 5, and a later reading is at least 5.
  EXPECT_GE(us, ns / 1000);
  EXPECT_GE(ns2 - ns, 19u * 1000 * 1000);
}

}  // namespace

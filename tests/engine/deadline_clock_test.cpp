// The normal loop's deadlines: each picture is due one interval after the
// one before it was due, whatever the wake-ups cost, and a port more than
// one interval behind starts again from the present moment.
#include <gtest/gtest.h>

#include "engine/deadline_clock.h"

namespace tavro {
namespace {

constexpr uint64_t kMs = 1000000;

TEST(DeadlineClock, LateWakeUpsDoNotAddUp) {
  DeadlineClock c;
  uint64_t now = 1000 * kMs;
  uint64_t due = c.Next(now, 40);
  EXPECT_EQ(due, now + 40 * kMs);
  // Every wake-up 1.7 ms late and 2 ms of decoding: after 1500 pictures the
  // deadline is still exactly 1500 intervals on.
  const uint64_t first = due;
  for (int i = 0; i < 1500; ++i) {
    now = due + 3700000;
    due = c.Next(now, 40);
  }
  EXPECT_EQ(due, first + 1500 * 40 * kMs);
}

struct LateCase {
  const char *name;
  int64_t interval_ms;
  uint64_t late_ns;   // how far past the last deadline the next is asked for
  bool restarts;      // the new deadline counts from now
};

class DeadlineLateness : public testing::TestWithParam<LateCase> {};

TEST_P(DeadlineLateness, RestartsOnlyMoreThanOneIntervalBehind) {
  const LateCase &c = GetParam();
  DeadlineClock clock;
  const uint64_t last = clock.Next(5000 * kMs, c.interval_ms);
  const uint64_t now = last + c.late_ns;
  const uint64_t interval = uint64_t(c.interval_ms) * kMs;
  EXPECT_EQ(clock.Next(now, c.interval_ms), c.restarts ? now + interval : last + interval);
}

const LateCase kLateCases[] = {
    {"early", 40, 0, false},
    {"late_within_the_next_interval", 40, 39 * kMs, false},
    // Due 40 ms after the last deadline: 40 ms behind it is still caught up
    // by showing the next picture at once.
    {"one_interval_behind_the_new_deadline", 40, 80 * kMs, false},
    {"more_than_one_interval_behind", 40, 80 * kMs + 1, true},
    {"a_pause_of_seconds", 40, 3000 * kMs, true},
    {"slow_level", 640, 1000 * kMs, false},
    // Intervals of 0 ms (the fastest level of small intervals) never wait.
    {"no_interval", 0, 1, true},
};

INSTANTIATE_TEST_SUITE_P(Table, DeadlineLateness, testing::ValuesIn(kLateCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(DeadlineClock, ResetCountsFromNow) {
  DeadlineClock c;
  c.Next(100 * kMs, 40);
  c.Reset();
  EXPECT_FALSE(c.running());
  EXPECT_EQ(c.Next(110 * kMs, 40), 150 * kMs);
}

TEST(DeadlineClock, IntervalChangesApplyFromTheNextPicture) {
  DeadlineClock c;
  const uint64_t a = c.Next(0, 40);
  const uint64_t b = c.Next(a, 160);  // level -2
  EXPECT_EQ(b, a + 160 * kMs);
  EXPECT_EQ(c.Next(b, 20), b + 20 * kMs);  // level 1
}

}  // namespace
}  // namespace tavro

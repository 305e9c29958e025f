// When the normal loop shows its next picture. Each picture is due one
// interval after the picture before it was due, on the monotonic clock in
// nanoseconds, so a late wake-up or a slow decode delays that one picture
// and is made good at the next wait instead of adding up over a recording.
// A port that has fallen more than one interval behind (a busy machine, a
// pause, a seek, a speed change, a step) takes the present moment as its
// new reference instead of rushing through pictures to catch up.
#pragma once

#include <cstdint>

namespace tavro {

class DeadlineClock {
 public:
  // The deadline of the next picture, given the present time and that
  // picture's interval in ms (its speed level, frame skip and nudges
  // already applied).
  uint64_t Next(uint64_t now_ns, int64_t interval_ms);

  // Forgets the reference: the next deadline counts from the moment it is
  // asked for.
  void Reset() { running_ = false; }

  bool running() const { return running_; }
  uint64_t deadline() const { return deadline_; }

 private:
  uint64_t deadline_ = 0;
  bool running_ = false;
};

// Deadlines are always on. The test build (TAVRO_TEST_SEAMS) has a
// library-wide switch, on by default; off, each wait is measured from the
// start of its frame in whole milliseconds, as before deadlines, for the
// drift benchmark that compares the two.
#if TAVRO_TEST_SEAMS
void SetDeadlinePacingEnabled(bool on);
bool DeadlinePacingEnabled();
#else
consteval bool DeadlinePacingEnabled() { return true; }
#endif

}  // namespace tavro

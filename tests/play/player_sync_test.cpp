// tavro-play's grid in step on the recorders' clock: recordings whose clocks
// overlap play as one group (each shows its picture of the same moment),
// the others and --no-sync play each from its own start; the keys and the
// seek bar move the group through one member. Checked by the frame counters
// the cells show: at 25 pictures a second, a recording that starts 2 s
// later shows 50 pictures less at the same moment.
#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

#include "play/player_fixture.h"

namespace tavro::test {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kSpace = 0x20, kPeriod = 0x2e, kR = 0x72;
constexpr uint32_t kStartSecond = 1700000000;  // 2023-11-14 22:13:20
constexpr int kPicturesASecond = 25;

// Writes a synthetic recording whose first picture is `offset_s` after
// kStartSecond on the recorder's clock.
::testing::AssertionResult WriteRecordingAt(const TempFile &file, int seconds, int offset_s) {
  return WriteRecording(file, seconds, "--start-second " + std::to_string(kStartSecond + offset_s));
}

// The counter a cell shows once it is fitted to the picture and stands
// still (the grid is paused), or nothing.
std::optional<uint32_t> StillCounter(TestXClient &x, uint32_t cell) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(kStartMs);
  std::optional<uint32_t> last;
  while (Clock::now() < deadline) {
    const WindowImage image = ReadWindow(x, cell);
    const auto n = image.width == kPictureWidth ? ReadCounter(image) : std::nullopt;
    if (n && last == n) return n;
    last = n;
    std::this_thread::sleep_for(400ms);
  }
  return std::nullopt;
}

// Reads a cell until its counter passes `above`, up to the start bound.
bool WaitForCounterPast(TestXClient &x, uint32_t cell, uint32_t above) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(kStartMs);
  while (Clock::now() < deadline) {
    const WindowImage image = ReadWindow(x, cell);
    if (image.width == kPictureWidth)
      if (const auto n = ReadCounter(image); n && *n > above) return true;
    std::this_thread::sleep_for(30ms);
  }
  return false;
}

class PlayerSyncTest : public PlayerTest {
 protected:
  // Plays two recordings in a grid; the cells, or none with a failure.
  std::vector<uint32_t> PlayGrid(const TempFile &a, const TempFile &b, const std::string &options) {
    top_ = StartPlayer("--mute " + options + " " + ShellQuote(a.str()) + " " + ShellQuote(b.str()),
                       "2 recordings");
    if (!top_) return {};
    auto cells = CellWindows(x(), top_);
    EXPECT_EQ(cells.size(), 2u);
    return cells.size() == 2 ? cells : std::vector<uint32_t>{};
  }

  // Pauses the grid (space) and reads both cells' counters once they stand.
  bool PauseAndRead(const std::vector<uint32_t> &cells, uint32_t &a, uint32_t &b) {
    if (!SendKey(x(), top_, kSpace)) return false;
    const auto ca = StillCounter(x(), cells[0]);
    const auto cb = StillCounter(x(), cells[1]);
    if (!ca || !cb) return false;
    a = *ca;
    b = *cb;
    return true;
  }

  // Reads both cells, standing still, until `accept` takes their counters
  // (up to 30 s); the last counters read, or nothing when it never did.
  template <typename F>
  std::optional<std::pair<uint32_t, uint32_t>> WaitForBoth(const std::vector<uint32_t> &cells, F accept) {
    const auto deadline = Clock::now() + 30s;
    std::optional<std::pair<uint32_t, uint32_t>> last;
    while (Clock::now() < deadline) {
      const auto ca = StillCounter(x(), cells[0]), cb = StillCounter(x(), cells[1]);
      if (!ca || !cb) continue;
      last = std::make_pair(*ca, *cb);
      if (accept(*ca, *cb)) return last;
    }
    return std::nullopt;
  }

  uint32_t top_ = 0;
};

struct GridCase {
  const char *name;
  int second_starts_s;   // the second recording's first picture after the first's
  const char *options;
  const char *said;      // what the player says of the grid on its output
  int shown_apart;       // pictures the first shows more than the second, paused
  int tolerance;
  uint32_t first_past;   // the first recording's counter passes this before the pause
};

// In step, the second recording shows 50 pictures (2 s) less at every
// moment, once the clock reached its start; each on its own, both show
// about the same picture, from their own starts.
const GridCase kGridCases[] = {
    {"overlapping clocks play in step", 2, "",
     "2 of 2 recordings play in step on the recorders' clock (sync group 1), "
     "2023-11-14 22:13:20.000 to 2023-11-14 22:13:51.960",
     2 * kPicturesASecond, 2, 3 * kPicturesASecond},
    {"--at goes to the clock of the whole group", 2, "--at 2023-11-14T22:13:26",
     "play in step", 2 * kPicturesASecond, 2, 6 * kPicturesASecond},
    // Loaded machines start two ports apart: a wide bound, still far from 50.
    {"--no-sync plays each from its own start", 2, "--no-sync", nullptr, 0, 20, 3 * kPicturesASecond},
    {"clocks apart play each on its own", 100, "",
     "the recordings' clocks do not overlap: each plays on its own", 0, 20, 3 * kPicturesASecond},
};

TEST_F(PlayerSyncTest, AGridPlaysInStepWhereTheClocksOverlap) {
  TempFile a("play_sync_a", ".rec"), b("play_sync_b", ".rec");
  ASSERT_TRUE(WriteRecordingAt(a, 30, 0));
  for (const GridCase &c : kGridCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteRecordingAt(b, 30, c.second_starts_s));
    const auto cells = PlayGrid(a, b, c.options);
    ASSERT_EQ(cells.size(), 2u);
    ASSERT_TRUE(WaitForCounterPast(x(), cells[0], c.first_past)) << player().err();
    uint32_t shown_a = 0, shown_b = 0;
    ASSERT_TRUE(PauseAndRead(cells, shown_a, shown_b)) << "the grid did not stand still";
    EXPECT_NEAR(static_cast<int>(shown_a) - static_cast<int>(shown_b), c.shown_apart, c.tolerance)
        << "first " << shown_a << ", second " << shown_b;
    if (c.said)
      EXPECT_NE(player().out().find(c.said), std::string::npos) << player().out();
    else
      EXPECT_EQ(player().out().find("in step"), std::string::npos) << player().out();
    QuitWithKey(top_);
  }
}

// The seek bar spans the group's time, the first recording's start to the
// second's end (30 s here), and a click sends the group's clock there: one
// recording at its end, the other in its middle; a drag back goes before
// the second recording's start, which then shows its first picture.
TEST_F(PlayerSyncTest, TheSeekBarGoesToTheGroupsClock) {
  TempFile a("play_sync_bar_a", ".rec"), b("play_sync_bar_b", ".rec");
  ASSERT_TRUE(WriteRecordingAt(a, 20, 0));   // pictures 0..499, clock 0 .. 19.96 s
  ASSERT_TRUE(WriteRecordingAt(b, 20, 10));  // clock 10 .. 29.96 s
  const auto cells = PlayGrid(a, b, "");
  ASSERT_EQ(cells.size(), 2u);
  ASSERT_TRUE(WaitForCounterPast(x(), cells[0], 10)) << player().err();
  const uint32_t bar = SeekBarWindow(x(), top_);
  ASSERT_NE(bar, 0u);
  // Paused, so the pictures stay where the bar sent them however slowly the
  // test reads. The second recording has shown nothing yet: the clock has
  // not reached its start.
  ASSERT_TRUE(SendKey(x(), top_, kSpace));
  ASSERT_TRUE(StillCounter(x(), cells[0]));
  const int width = ReadWindow(x(), bar).width;
  ASSERT_GT(width, 100);
  const double span_s = 29.96;
  // A pixel of the bar is some 42 ms of the group's time: a picture or two.
  const auto picture_at = [&](double fraction, int starts_s) {
    return static_cast<int>((fraction * span_s - starts_s) * kPicturesASecond);
  };
  const int three_quarters = width * 3 / 4, quarter = width / 4;
  ASSERT_TRUE(SendDrag(x(), bar, three_quarters, 5, three_quarters, 5));
  const int b_at = picture_at(double(three_quarters) / width, 10);
  auto shown = WaitForBoth(cells, [&](uint32_t, uint32_t nb) { return std::abs(int(nb) - b_at) <= 3; });
  ASSERT_TRUE(shown) << "the second recording is not at " << b_at;
  EXPECT_EQ(shown->first, 499u) << "the first recording ended before the clock: its last picture";
  ASSERT_TRUE(SendDrag(x(), bar, three_quarters, 5, quarter, 5));
  const int a_at = picture_at(double(quarter) / width, 0);
  shown = WaitForBoth(cells, [&](uint32_t na, uint32_t) { return std::abs(int(na) - a_at) <= 3; });
  ASSERT_TRUE(shown) << "the first recording is not at " << a_at;
  EXPECT_EQ(shown->second, 0u) << "before its start the second recording shows its first picture";
  QuitWithKey(top_);
}

// A step of the grid moves the group's clock by one picture: every member
// steps once, not once for each member asked.
TEST_F(PlayerSyncTest, StepsMoveTheWholeGroupByOnePicture) {
  TempFile a("play_sync_step_a", ".rec"), b("play_sync_step_b", ".rec");
  ASSERT_TRUE(WriteRecordingAt(a, 30, 0));
  ASSERT_TRUE(WriteRecordingAt(b, 30, 1));
  const auto cells = PlayGrid(a, b, "");
  ASSERT_EQ(cells.size(), 2u);
  ASSERT_TRUE(WaitForCounterPast(x(), cells[0], 2 * kPicturesASecond)) << player().err();
  uint32_t shown_a = 0, shown_b = 0;
  ASSERT_TRUE(PauseAndRead(cells, shown_a, shown_b));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(SendKey(x(), top_, kPeriod));
  ASSERT_TRUE(WaitForBoth(cells, [&](uint32_t na, uint32_t nb) { return na >= shown_a + 3 && nb >= shown_b + 3; }))
      << "three steps did not come";
  std::this_thread::sleep_for(1s);  // no further step comes
  const auto shown = WaitForBoth(cells, [](uint32_t, uint32_t) { return true; });
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->first, shown_a + 3);
  EXPECT_EQ(shown->second, shown_b + 3);
  QuitWithKey(top_);
}

// r turns the whole group: both recordings play backward in step, down to
// the first recording's first picture (the second stays on its first), where
// the player stands; r again plays the group forward.
TEST_F(PlayerSyncTest, RPlaysTheGroupBackwardInStep) {
  TempFile a("play_sync_back_a", ".rec"), b("play_sync_back_b", ".rec");
  ASSERT_TRUE(WriteRecordingAt(a, 30, 0));
  ASSERT_TRUE(WriteRecordingAt(b, 30, 2));
  const auto cells = PlayGrid(a, b, "");
  ASSERT_EQ(cells.size(), 2u);
  ASSERT_TRUE(WaitForCounterPast(x(), cells[0], 4 * kPicturesASecond)) << player().err();
  ASSERT_TRUE(SendKey(x(), top_, kR));
  // Going back: the first recording passes below 90 and stays 50 ahead.
  const auto deadline = Clock::now() + 30s;
  bool below = false;
  while (!below && Clock::now() < deadline) {
    const WindowImage image = ReadWindow(x(), cells[0]);
    if (const auto n = ReadCounter(image); n && *n < 90) below = true;
    std::this_thread::sleep_for(30ms);
  }
  ASSERT_TRUE(below) << "the group does not play backward";
  uint32_t shown_a = 0, shown_b = 0;
  ASSERT_TRUE(PauseAndRead(cells, shown_a, shown_b));
  EXPECT_NEAR(static_cast<int>(shown_a) - static_cast<int>(shown_b), 2 * kPicturesASecond, 2);
  ASSERT_TRUE(SendKey(x(), top_, kSpace));
  const auto start = WaitForBoth(cells, [](uint32_t na, uint32_t) { return na == 0; });
  ASSERT_TRUE(start) << "the group did not reach the first recording's start";
  EXPECT_EQ(start->second, 0u);
  EXPECT_TRUE(player().running()) << "the player quit at the start";
  // The group stands at its start however long it waits there: r plays on
  // from there, not after as long again (a clock run on below the start).
  std::this_thread::sleep_for(8s);
  ASSERT_TRUE(SendKey(x(), top_, kR));
  const auto turned = Clock::now();
  EXPECT_TRUE(WaitForCounterPast(x(), cells[0], 0)) << "r did not play the group forward again";
  EXPECT_LT(Clock::now() - turned, 6s) << "the group's clock ran on below its start";
  EXPECT_TRUE(WaitForCounterPast(x(), cells[1], 10));
  EXPECT_TRUE(WaitForCounterPast(x(), cells[0], 2 * kPicturesASecond + 10));
  QuitWithKey(top_);
}

// --loop starts the group again once every member has ended: both from
// the start of the group's time, still in step.
TEST_F(PlayerSyncTest, LoopStartsTheGroupAgainInStep) {
  TempFile a("play_sync_loop_a", ".rec"), b("play_sync_loop_b", ".rec");
  ASSERT_TRUE(WriteRecordingAt(a, 4, 0));  // pictures 0..99
  ASSERT_TRUE(WriteRecordingAt(b, 4, 1));  // 1 s later, to 4.96 s
  const auto cells = PlayGrid(a, b, "--loop");
  ASSERT_EQ(cells.size(), 2u);
  ASSERT_TRUE(WaitForCounterPast(x(), cells[1], 90)) << player().err();
  // Again from the start: the first recording below 20 while the second
  // shows nothing new (it waits for the clock or shows a low picture).
  bool again = false;
  const auto deadline = Clock::now() + 30s;
  while (!again && Clock::now() < deadline) {
    const auto n = ReadCounter(ReadWindow(x(), cells[0]));
    again = n && *n < 20;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(again) << "the group did not start again";
  EXPECT_TRUE(player().running());
  ASSERT_TRUE(WaitForCounterPast(x(), cells[0], 2 * kPicturesASecond));
  uint32_t shown_a = 0, shown_b = 0;
  ASSERT_TRUE(PauseAndRead(cells, shown_a, shown_b));
  EXPECT_NEAR(static_cast<int>(shown_a) - static_cast<int>(shown_b), kPicturesASecond, 2);
  QuitWithKey(top_);
}

}  // namespace
}  // namespace tavro::test

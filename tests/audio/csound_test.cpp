// A port's sound output: its block queue, its fill thread and its volume,
// checked on the queue itself and on what reached the capture device.
#include <SDL.h>

#include <atomic>
#include <memory>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/library_unload.h"
#include "engine/play_port.h"
#include "audio/sound.h"
#include "platform/kernel.h"
#include "sound_test_env.h"
#include "support/run_command.h"
#include "tavro_mp4play.h"

namespace tavro {
namespace {

using platform::Clock;
using platform::sleep_ms;
using test::DiskCapture;
using test::Runs;

constexpr TAVRO_HWND kWindow = 0x400001;

std::vector<int16_t> Block(int16_t value, size_t samples = 320) {
  return std::vector<int16_t>(samples, value);
}

// Every test leaves no buffer and no device behind, so the next one (in
// the same process or not) creates its device from its own environment.
class SoundTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (uint32_t p = 0; p < kMaxPorts; ++p) Port(p).sound.Close();
    ReleaseSharedSoundDevice();
  }

  static std::vector<int16_t> BufferContents(CSound &s) {
    std::vector<int16_t> all(3200);
    void *p1 = nullptr;
    uint32_t n1 = 0;
    EXPECT_EQ(s.m_pBuffer.load()->Lock(0, 6400, &p1, &n1, nullptr, nullptr, 0), platform::kSoundOk);
    std::memcpy(all.data(), p1, n1);
    s.m_pBuffer.load()->Unlock(p1, n1, nullptr, 0);
    return all;
  }

  static void FillBuffer(CSound &s, int16_t value) {
    void *p1 = nullptr;
    uint32_t n1 = 0;
    ASSERT_EQ(s.m_pBuffer.load()->Lock(0, 6400, &p1, &n1, nullptr, nullptr, 0), platform::kSoundOk);
    std::vector<int16_t> v(3200, value);
    std::memcpy(p1, v.data(), n1);
    s.m_pBuffer.load()->Unlock(p1, n1, nullptr, 0);
  }

  static int16_t SlotSample(CSound &s, int slot, int sample) {
    int16_t v;
    std::memcpy(&v, s.m_Slots[slot] + 2 * sample, 2);
    return v;
  }
};

// ---- the queue, without a sound system ------------------------------------

class SoundQueueTest : public SoundTest {
 protected:
  void SetUp() override {
    test::UseNoAudioDevice();
    ASSERT_EQ(sound_.Init(kWindow), 1);
  }
  void TearDown() override {
    sound_.Close();
    SoundTest::TearDown();
  }
  CSound sound_;
};

TEST_F(SoundQueueTest, NoWaitFillsSlotsOneToNineThenZeroAndDropsTheEleventh) {
  for (int16_t k = 1; k <= 11; ++k) EXPECT_EQ(sound_.WriteData(Block(k).data(), 640, 1), 1) << k;
  for (int slot = 0; slot < 10; ++slot) {
    EXPECT_EQ(sound_.m_bSlotFull[slot], 1);
    EXPECT_EQ(SlotSample(sound_, slot, 0), slot == 0 ? 10 : slot) << "slot " << slot;
  }
  EXPECT_EQ(sound_.m_nWriteSlot, 0);

  uint8_t taken[640];
  ASSERT_EQ(sound_.ReadData(taken), 1);
  int16_t first;
  std::memcpy(&first, taken, 2);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(sound_.m_bSlotFull[1], 0);
  EXPECT_EQ(sound_.m_hFreeSem.count(), 1) << "each take hands a permit back";

  ASSERT_EQ(sound_.WriteData(Block(12).data(), 640, 1), 1);
  EXPECT_EQ(SlotSample(sound_, 1, 0), 12);
  EXPECT_EQ(sound_.m_nWriteSlot, 1);
}

TEST_F(SoundQueueTest, EmptyQueueReadsSilenceAndPermitsStopAtTen) {
  uint8_t taken[640];
  for (int i = 0; i < 12; ++i) {
    std::memset(taken, 0x5A, sizeof taken);
    ASSERT_EQ(sound_.ReadData(taken), 1);
    for (uint8_t b : taken) ASSERT_EQ(b, 0);
  }
  EXPECT_EQ(sound_.m_nReadSlot, 0) << "an empty take leaves the index";
  EXPECT_EQ(sound_.m_hFreeSem.count(), 10);
}

TEST_F(SoundQueueTest, ShortBlocksArePaddedWithSilence) {
  for (int32_t length : {2, 320, 638}) {
    const int slot = (sound_.m_nWriteSlot + 1) % 10;
    std::memset(sound_.m_Slots[slot], 0xAA, 640);
    ASSERT_EQ(sound_.WriteData(Block(0x1111).data(), length, 1), 1);
    for (int32_t i = 0; i < 640; ++i)
      ASSERT_EQ(sound_.m_Slots[slot][i], i < length ? 0x11 : 0) << length << " byte " << i;
    uint8_t taken[640];
    sound_.ReadData(taken);
  }
}

TEST_F(SoundQueueTest, RefusesBlocksItCannotHold) {
  struct Case {
    const void *pcm;
    int32_t length;
  };
  const std::vector<int16_t> big(400, 3);
  for (const Case &c : {Case{big.data(), 641}, Case{big.data(), 0}, Case{big.data(), -1},
                        Case{nullptr, 640}})
    EXPECT_EQ(sound_.WriteData(c.pcm, c.length, 1), 0) << c.length;
  for (int slot = 0; slot < 10; ++slot) EXPECT_EQ(sound_.m_bSlotFull[slot], 0);
}

TEST_F(SoundQueueTest, WaitingProducerWithoutConsumerGivesUp) {
  EXPECT_EQ(sound_.WriteData(Block(1).data(), 640, 0), 0);
  for (int slot = 0; slot < 10; ++slot) EXPECT_EQ(sound_.m_bSlotFull[slot], 0);
}

// The fill step writes only into a segment the play cursor has left; the
// cursor stands at 0 on a buffer that has not played.
TEST_F(SoundQueueTest, FillStepWaitsUntilTheSegmentHasPlayed) {
  struct Case {
    uint32_t write_offset;
    int32_t silence;
    int32_t filled;
    bool takes_block;
    uint32_t next_offset;
  };
  const Case cases[] = {
      {0, 0, 0, false, 0},       // segment 0 still ahead of the cursor
      {640, 0, 0, false, 640},
      {5760, 0, 1, true, 0},     // the last segment's end wraps to 0: due
      {1280, 1, 1, false, 1920}, // silence ignores the cursor and the queue
  };
  for (const Case &c : cases) {
    sound_.WriteData(Block(7).data(), 640, 1);
    sound_.m_nWriteOffset = c.write_offset;
    sound_.m_hNotifyEvent.set();
    const int32_t queued_before = sound_.m_bSlotFull[(sound_.m_nReadSlot + 1) % 10];
    ASSERT_EQ(queued_before, 1);
    EXPECT_EQ(sound_.FillSegment(c.silence), c.filled) << c.write_offset;
    EXPECT_EQ(sound_.m_nWriteOffset, c.next_offset);
    const bool still_queued = sound_.m_bSlotFull[(sound_.m_nReadSlot + 1) % 10] == 1;
    EXPECT_EQ(still_queued, !c.takes_block);
    if (!c.filled) {
      EXPECT_FALSE(sound_.m_hNotifyEvent.is_set()) << "a pass that fills nothing resets";
    }
    if (c.filled) {
      const std::vector<int16_t> all = BufferContents(sound_);
      const int16_t expected = c.takes_block ? 7 : 0;
      for (uint32_t i = c.write_offset / 2; i < c.write_offset / 2 + 320; ++i)
        ASSERT_EQ(all[i], expected);
    }
    uint8_t drain[640];
    while (sound_.m_bSlotFull[(sound_.m_nReadSlot + 1) % 10]) sound_.ReadData(drain);
  }
}

TEST_F(SoundQueueTest, StopZeroesQueuedDataButKeepsTheFlags) {
  for (int16_t k = 1; k <= 3; ++k) sound_.WriteData(Block(k).data(), 640, 1);
  EXPECT_EQ(sound_.Stop(), 1);
  for (int slot = 1; slot <= 3; ++slot) {
    EXPECT_EQ(sound_.m_bSlotFull[slot], 1);
    for (int i = 0; i < 640; ++i) ASSERT_EQ(sound_.m_Slots[slot][i], 0);
  }
}

TEST_F(SoundQueueTest, StopEndsTheFillThreadWhichLeavesSilence) {
  FillBuffer(sound_, 99);
  ASSERT_EQ(sound_.Start(), 1);
  EXPECT_TRUE(sound_.m_hFillThread.running());
  sleep_ms(100);
  EXPECT_EQ(sound_.Stop(), 1);
  EXPECT_FALSE(sound_.m_hFillThread.running());
  EXPECT_EQ(sound_.m_bPlaying.load(), 0);
  for (int16_t s : BufferContents(sound_)) ASSERT_EQ(s, 0);
  EXPECT_EQ(sound_.m_nWriteOffset % 640, 0u);
  // And it starts again.
  ASSERT_EQ(sound_.Start(), 1);
  EXPECT_TRUE(sound_.m_hFillThread.running());
}

TEST_F(SoundQueueTest, CloseAndInitAgain) {
  EXPECT_EQ(sound_.Init(kWindow), 1) << "a second Init keeps the buffer";
  ASSERT_EQ(sound_.Start(), 1);
  sound_.Close();
  EXPECT_EQ(sound_.m_bCreated.load(), 0);
  EXPECT_EQ(sound_.m_pBuffer.load(), nullptr);
  EXPECT_FALSE(sound_.m_hFillThread.running());
  EXPECT_EQ(sound_.Stop(), 0);
  EXPECT_EQ(sound_.Start(), 0);
  EXPECT_EQ(sound_.WriteData(Block(1).data(), 640, 1), 0);
  ASSERT_EQ(sound_.Init(kWindow), 1);
  EXPECT_NE(sound_.m_pBuffer.load(), nullptr);
}

TEST_F(SoundTest, NothingWorksBeforeInit) {
  test::UseNoAudioDevice();
  CSound s;
  uint8_t block[640] = {};
  EXPECT_EQ(s.Start(), 0);
  EXPECT_EQ(s.Stop(), 0);
  EXPECT_EQ(s.WriteData(block, 640, 1), 0);
  EXPECT_EQ(s.ReadData(block), 0);
  EXPECT_EQ(s.FillSegment(1), 0);
  EXPECT_EQ(s.SetVolume(100), 0);
  EXPECT_EQ(s.ReadVolume(), 0);
  s.Mute();
  s.Close();
  EXPECT_EQ(SharedSoundDevice(), nullptr) << "only Init creates the device";
}

TEST_F(SoundTest, NoDriverStillInitsOnTheSilentOutput) {
  test::UseNoAudioDevice();
  CSound s;
  EXPECT_EQ(s.Init(kWindow), 1);
  ASSERT_NE(SharedSoundDevice(), nullptr);
  EXPECT_STREQ(SharedSoundDevice()->OutputName(), "silent");
  s.Close();
}

// The cooperative level needs a window; the first Init without one fails
// but keeps the device, and later ones use it.
TEST_F(SoundTest, FirstInitWithoutWindowKeepsTheDevice) {
  test::UseNoAudioDevice();
  CSound a, b;
  EXPECT_EQ(a.Init(0), 0);
  EXPECT_EQ(a.m_bCreated.load(), 0);
  platform::SoundDevice *device = SharedSoundDevice();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(b.Init(kWindow), 1);
  EXPECT_EQ(SharedSoundDevice(), device) << "one device for every port";
  b.Close();
}

TEST_F(SoundTest, DestroyingAPlayingOutputEndsItsFillThread) {
  test::UseNoAudioDevice();
  auto s = std::make_unique<CSound>();
  ASSERT_EQ(s->Init(kWindow), 1);
  ASSERT_EQ(s->Start(), 1);
  sleep_ms(100);
  s.reset();  // returns: the fill thread ended, the buffer is gone
  EXPECT_NE(SharedSoundDevice(), nullptr);
}

// Unloading happens once a process, so it is checked in a child of its own.
TEST(DISABLED_SoundUnloadChild, ClosesEveryPortAndReleasesTheDevice) {
  test::UseNoAudioDevice();
  ASSERT_EQ(Port(0).sound.Init(kWindow), 1);
  ASSERT_EQ(Port(63).sound.Init(kWindow), 1);
  ASSERT_EQ(Port(63).sound.Start(), 1);
  UnloadLibrary();
  EXPECT_EQ(Port(0).sound.m_bCreated.load(), 0);
  EXPECT_EQ(Port(63).sound.m_bCreated.load(), 0);
  EXPECT_FALSE(Port(63).sound.m_hFillThread.running());
  EXPECT_EQ(SharedSoundDevice(), nullptr);
}

TEST(SoundUnload, ClosesEveryPortAndReleasesTheDevice) {
  const test::ToolRun run = test::RunTestsInChild("DISABLED_SoundUnloadChild.*");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
}

// ---- volume ------------------------------------------------------------------

TEST(SoundVolumeScale, MapsBothWays) {
  struct Case {
    uint32_t volume;
    int32_t hundredths_db;
    int32_t read_back;
  };
  const Case cases[] = {
      {0, -3334, -15}, {32768, -1667, 32760}, {65535, 0, 65535}, {21845, -2223, 21828},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(VolumeToHundredthsDb(c.volume), c.hundredths_db) << c.volume;
    EXPECT_EQ(HundredthsDbToVolume(c.hundredths_db), c.read_back) << c.volume;
  }
  EXPECT_EQ(HundredthsDbToVolume(-10000), -2 * 65535);
}

TEST_F(SoundTest, VolumeExportsUseTheLowSixteenBits) {
  test::UseNoAudioDevice();
  CSound &s = Port(5).sound;
  EXPECT_EQ(TAVRO_MP4Play_SetVolume(5, 100), 0) << "no buffer yet";
  EXPECT_EQ(TAVRO_MP4Play_GetVolume(5), 0);
  ASSERT_EQ(s.Init(kWindow), 1);
  struct Case {
    uint32_t set;
    int32_t stored;
    int32_t got;
  };
  const Case cases[] = {
      {0, -3334, -15},         {32768, -1667, 32760},    {65535, 0, 65535},
      {0x10000, -3334, -15},   {0x18000, -1667, 32760},  {0xFFFFFFFF, 0, 65535},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(TAVRO_MP4Play_SetVolume(5, c.set), 1) << c.set;
    EXPECT_EQ(s.m_nVolume.load(), c.stored) << c.set;
    EXPECT_EQ(TAVRO_MP4Play_GetVolume(5), c.got) << c.set;
  }
  EXPECT_EQ(TAVRO_MP4Play_SetVolume(64, 0), 0);
  EXPECT_EQ(TAVRO_MP4Play_GetVolume(64), 0);
  EXPECT_EQ(TAVRO_MP4Play_SetAudioMode(7), 1);

  TAVRO_MP4Play_SetVolume(5, 0);
  s.Mute();
  EXPECT_EQ(TAVRO_MP4Play_GetVolume(5), -2 * 65535);
  EXPECT_EQ(s.m_nVolume.load(), -3334) << "mute keeps the stored volume";
  ASSERT_EQ(s.Start(), 1);
  EXPECT_EQ(TAVRO_MP4Play_GetVolume(5), -15) << "start lifts the mute";
}

// ---- what reaches the output ---------------------------------------------

// Feeds constant blocks with waiting writes until told to stop.
class Producer {
 public:
  Producer(CSound &s, int16_t value) : thread_([this, &s, value] {
      const std::vector<int16_t> block = Block(value);
      while (!stop_.load())
        if (!s.WriteData(block.data(), 640, 0)) ++timeouts_;
    }) {}
  ~Producer() { Stop(); }
  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  int timeouts() const { return timeouts_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> timeouts_{0};
  std::thread thread_;
};

// The buffer's first lap plays what it held before the start; every block
// after it lands in a segment that has just played, so it is heard one lap
// after it was taken, in order; once the queue runs dry only silence
// follows.
TEST_F(SoundTest, BlocksPlayInOrderOneLapLaterThenSilence) {
  DiskCapture capture;
  // A fresh output: a port's output keeps its write offset over a close
  // and the next open, so the laps of a port used before are shifted.
  const auto fresh = std::make_unique<CSound>();
  CSound &s = *fresh;
  ASSERT_EQ(s.Init(kWindow), 1);
  FillBuffer(s, 77);
  ASSERT_EQ(s.Start(), 1);
  constexpr int kBlocks = 15;
  for (int k = 1; k <= kBlocks; ++k) ASSERT_EQ(s.WriteData(Block(100 * k).data(), 640, 0), 1) << k;
  sleep_ms(1000);
  s.Close();
  ReleaseSharedSoundDevice();

  const std::vector<test::Run> runs = Runs(capture.Read());
  size_t r = 0;
  while (r < runs.size() && runs[r].value == 0) ++r;
  ASSERT_LT(r, runs.size());
  ASSERT_EQ(runs[r].value, 77) << "the first lap plays the buffer as it was";
  EXPECT_EQ(runs[r].length, 3200u);
  const size_t lap_start = runs[r].start;
  ++r;

  int expected = 1;
  for (; r < runs.size(); ++r) {
    const test::Run &run = runs[r];
    if (run.value == 0) {
      EXPECT_TRUE(run.length % 320 == 0 || r + 1 == runs.size()) << "gaps are whole segments";
      continue;
    }
    ASSERT_EQ(run.value, 100 * expected) << "block " << expected << " out of order";
    EXPECT_EQ(run.length, 320u);
    EXPECT_EQ((run.start - lap_start) % 320, 0u) << "blocks sit on segment boundaries";
    if (expected == 1) {
      const size_t after_start = run.start - lap_start;
      EXPECT_GE(after_start, 3200u + 320u) << "taken at the earliest at the second pass";
      EXPECT_LE(after_start, 3200u + 5 * 320u) << "about one lap after its write";
    }
    ++expected;
  }
  EXPECT_EQ(expected, kBlocks + 1) << "every block played once";
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs.back().value, 0);
  EXPECT_GE(runs.back().length, 3200u) << "silence once the queue ran dry";
}

// Blocks queued before a stop have lost their data: after the next start
// they play as silence.
TEST_F(SoundTest, BlocksQueuedBeforeAStopPlayAsSilence) {
  DiskCapture capture;
  CSound &s = Port(0).sound;
  ASSERT_EQ(s.Init(kWindow), 1);
  for (int16_t k = 1; k <= 3; ++k) s.WriteData(Block(1000).data(), 640, 1);
  s.Stop();
  ASSERT_EQ(s.Start(), 1);
  sleep_ms(700);
  {
    std::lock_guard<std::mutex> queue(s.m_csQueue);
    for (int slot = 1; slot <= 3; ++slot) EXPECT_EQ(s.m_bSlotFull[slot], 0) << "taken all the same";
  }
  s.Close();
  ReleaseSharedSoundDevice();
  const std::vector<int16_t> out = capture.Read();
  EXPECT_GT(out.size(), 4000u);
  for (int16_t v : out) ASSERT_EQ(v, 0);
}

enum class Output { Disk, None };

class SoundPacing : public SoundTest, public ::testing::WithParamInterface<Output> {};

// A waiting producer gets its first permit once the buffer's first segment
// has been played through, then one per 40 ms of playback; without a driver
// the silent output keeps the same pace. The first permit is checked
// against the play cursor, not the clock: an output that was held up makes
// up the periods it owes (the silent one up to four at once), so the first
// segment may play out in less than its 40 ms.
TEST_P(SoundPacing, WaitingProducerGetsOneBlockPer40ms) {
  std::unique_ptr<DiskCapture> capture;
  if (GetParam() == Output::Disk)
    capture = std::make_unique<DiskCapture>();
  else
    test::UseNoAudioDevice();
  // A fresh output: a port's output keeps its fill position over a close.
  const auto fresh = std::make_unique<CSound>();
  CSound &s = *fresh;
  ASSERT_EQ(s.Init(kWindow), 1);
  EXPECT_STREQ(SharedSoundDevice()->OutputName(), GetParam() == Output::Disk ? "sdl" : "silent");
  const std::vector<int16_t> block = Block(1);
  const uint64_t start = Clock::now_us();
  ASSERT_EQ(s.Start(), 1);
  ASSERT_EQ(s.WriteData(block.data(), 640, 0), 1);
  uint32_t cursor = 0;
  ASSERT_EQ(s.m_pBuffer.load()->GetCurrentPosition(&cursor, nullptr), platform::kSoundOk);
  const uint64_t first = Clock::now_us();
  // Past the first segment, unless the test was held up long enough for the
  // cursor to come round again (a lap is 400 ms).
  EXPECT_TRUE(cursor >= 640 || first - start >= 400000)
      << "first permit at cursor " << cursor << " after " << (first - start) / 1000.0 << " ms";
  constexpr int kBlocks = 60;
  for (int k = 0; k < kBlocks; ++k) ASSERT_EQ(s.WriteData(block.data(), 640, 0), 1);
  const double per_block_ms = (Clock::now_us() - first) / 1000.0 / kBlocks;
  EXPECT_GE(per_block_ms, 30.0);
  EXPECT_LE(per_block_ms, 60.0);
  s.Close();
}

INSTANTIATE_TEST_SUITE_P(Outputs, SoundPacing, ::testing::Values(Output::Disk, Output::None),
                         [](const auto &info) {
                           return info.param == Output::Disk ? "disk" : "no_driver";
                         });

// Level of a steady 10000 at each volume: 10000 · 10^(h/2000), rounded,
// where h is the stored volume (−3334 for 0, −1667 for 32768), and nothing
// when muted.
TEST_F(SoundTest, VolumeAndMuteSetTheLevelHeard) {
  DiskCapture capture;
  CSound &s = Port(2).sound;
  ASSERT_EQ(s.Init(kWindow), 1);
  // The port keeps its volume over a close: full volume first.
  ASSERT_EQ(TAVRO_MP4Play_SetVolume(2, 65535), 1);
  ASSERT_EQ(s.Start(), 1);
  {
    Producer producer(s, 10000);
    sleep_ms(800);
    ASSERT_EQ(TAVRO_MP4Play_SetVolume(2, 0), 1);
    sleep_ms(400);
    ASSERT_EQ(TAVRO_MP4Play_SetVolume(2, 32768), 1);
    sleep_ms(400);
    s.Mute();
    sleep_ms(400);
    producer.Stop();
    EXPECT_EQ(producer.timeouts(), 0);
  }
  s.Close();
  ReleaseSharedSoundDevice();

  std::vector<int16_t> levels;
  for (const test::Run &run : Runs(capture.Read())) {
    if (run.length < 800) continue;  // 0.1 s at least
    if (levels.empty() || levels.back() != run.value) levels.push_back(run.value);
  }
  if (!levels.empty() && levels.front() == 0) levels.erase(levels.begin());
  EXPECT_EQ(levels, (std::vector<int16_t>{10000, 215, 1467, 0}));
}

TEST_F(SoundTest, TwoPortsAreMixed) {
  DiskCapture capture;
  CSound &a = Port(0).sound;
  CSound &b = Port(1).sound;
  ASSERT_EQ(a.Init(kWindow), 1);
  ASSERT_EQ(b.Init(kWindow), 1);
  ASSERT_EQ(a.Start(), 1);
  ASSERT_EQ(b.Start(), 1);
  {
    Producer pa(a, 1000);
    Producer pb(b, 2000);
    sleep_ms(1500);
  }
  a.Close();
  b.Close();
  ReleaseSharedSoundDevice();

  size_t longest_sum = 0;
  for (const test::Run &run : Runs(capture.Read())) {
    ASSERT_TRUE(run.value == 0 || run.value == 1000 || run.value == 2000 || run.value == 3000)
        << run.value;
    if (run.value == 3000) longest_sum = std::max(longest_sum, run.length);
  }
  EXPECT_GE(longest_sum, 4000u) << "both ports heard together for half a second";
}

// A host that shuts SDL down while a port plays: the fill thread restores
// its buffer and carries on, so the producer never misses a permit.
TEST_F(SoundTest, FillThreadRestoresAfterTheHostShutSdlDown) {
  DiskCapture capture;
  CSound &s = Port(4).sound;
  ASSERT_EQ(s.Init(kWindow), 1);
  ASSERT_EQ(s.Start(), 1);
  const std::vector<int16_t> block = Block(500);
  for (int k = 0; k < 50; ++k) {
    ASSERT_EQ(s.WriteData(block.data(), 640, 0), 1) << "block " << k;
    if (k == 15) SDL_Quit();
  }
  s.Stop();
  void *p1 = nullptr;
  uint32_t n1 = 0;
  ASSERT_EQ(s.m_pBuffer.load()->Lock(0, 640, &p1, &n1, nullptr, nullptr, 0), platform::kSoundOk)
      << "the buffer was restored";
  s.m_pBuffer.load()->Unlock(p1, n1, nullptr, 0);
}

}  // namespace
}  // namespace tavro

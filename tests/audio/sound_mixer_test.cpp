// The device's mixer and buffers, rendered offline on the test's thread so
// every sample and every notification can be checked exactly.
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sound_device.h"
#include "platform/sound_device/sound_mix.h"

namespace tavro::platform {
namespace {

// Drives an offline sound device on the test's own thread: tests fill buffers through Lock and
// Unlock, start them, then compare what Render returns with values worked out by hand. Nothing
// else here moves the play cursor, so positions and notifications follow exactly from the number
// of frames asked for. The fixture holds the device and the buffers made through it, and releases
// both after each test. Gain and rounding are also tested directly, without a device, while the
// last two tests manage a device themselves.
WaveFormat Pcm8k() { return {kWaveFormatPcm, 1, 8000, 16000, 2, 16, 0}; }

// Without these flags SetVolume and SetNotificationPositions are refused, so NewBuffer asks for
// both unless a test passes its own.
constexpr uint32_t kAllCaps = kSoundCapsCtrlVolume | kSoundCapsCtrlPositionNotify;

class OfflineDevice : public ::testing::Test {
 protected:
  void SetUp() override { device_ = SoundDevice::CreateOffline(); }
  // Buffers go before the device, since one that outlives its device is a case of its own, tested
  // further down.
  void TearDown() override {
    for (SoundBuffer *b : buffers_) b->Release();
    device_->Release();
  }

  // The fixture keeps the buffer until TearDown, so a test must not release it. A failed creation
  // is recorded and gives null.
  SoundBuffer *NewBuffer(uint32_t bytes, uint32_t flags = kAllCaps) {
    const WaveFormat f = Pcm8k();
    SoundBufferDesc desc;
    desc.flags = flags;
    desc.bufferBytes = bytes;
    desc.format = &f;
    SoundBuffer *b = nullptr;
    EXPECT_EQ(device_->CreateSoundBuffer(desc, &b), kSoundOk);
    if (b) buffers_.push_back(b);
    return b;
  }

  // The offset is in bytes, though the data is in samples. A range past the end comes back as two
  // regions: 320 samples at byte 6000 of a 6400-byte buffer put 400 bytes in the first and the
  // other 240 at the start. A failed ASSERT leaves only this helper, not the test that called it.
  static void Fill(SoundBuffer *b, uint32_t offset, const std::vector<int16_t> &samples) {
    void *p1 = nullptr, *p2 = nullptr;
    uint32_t n1 = 0, n2 = 0;
    const auto bytes = static_cast<uint32_t>(samples.size() * 2);
    ASSERT_EQ(b->Lock(offset, bytes, &p1, &n1, &p2, &n2, 0), kSoundOk);
    std::memcpy(p1, samples.data(), n1);
    if (n2) std::memcpy(p2, reinterpret_cast<const uint8_t *>(samples.data()) + n1, n2);
    ASSERT_EQ(b->Unlock(p1, n1, p2, n2), kSoundOk);
  }

  std::vector<int16_t> Render(uint32_t frames) {
    // Prefilled with a value that is not silence, so a frame Render fails to write shows up.
    std::vector<int16_t> out(frames, 12345);
    device_->Render(out.data(), frames);
    return out;
  }

  SoundDevice *device_ = nullptr;
  std::vector<SoundBuffer *> buffers_;
};

// The lowest volume departs from the formula: 65536 · 10^-5 is 0.655, which would round to 1, yet
// -10000 must give 0 for full silence.
TEST(SoundGain, FixedPointGainOfVolume) {
  struct Case {
    int32_t volume;
    int32_t gain;
  };
  // 65536 · 10^(v/2000), rounded to nearest.
  const Case cases[] = {{0, 65536},    {-1, 65461},  {-602, 32770}, {-2000, 6554},
                        {-4000, 655},  {-6000, 66},  {-9999, 1},    {-10000, 0}};
  for (const Case &c : cases) EXPECT_EQ(SoundGain(c.volume), c.gain) << c.volume;
}

TEST(SoundMix, RoundsOnceAndClips) {
  struct Case {
    int64_t sum;
    int16_t out;
  };
  // Sums carry 16 fraction bits and halves round upwards: 32768 gives 1 but -32768 gives 0. The
  // last sum, 2^40, would become 0 if cut to 32 bits before clipping.
  const Case cases[] = {
      {32767, 0},     {32768, 1},          {-32768, 0},
      {-32769, -1},   {65536 * 1000, 1000}, {int64_t{40000} * 65536, 32767},
      {int64_t{-40000} * 65536, -32768},   {int64_t{1} << 40, 32767},
  };
  for (const Case &c : cases) {
    int16_t out = 0;
    MixResolve(&out, &c.sum, 1);
    EXPECT_EQ(out, c.out) << c.sum;
  }
}

TEST_F(OfflineDevice, MixesPlayingBuffersAtTheirGain) {
  struct Case {
    int16_t a, b;
    int32_t volume_a, volume_b;
    int16_t expected;
  };
  const Case cases[] = {
      {1000, 2000, 0, 0, 3000},
      {30000, 30000, 0, 0, 32767},
      {-30000, -30000, 0, 0, -32768},
      {10000, 0, -2000, 0, 1000},     // 10000 × 6554 / 65536 = 1000.06
      {10000, 500, -10000, 0, 500},   // the silent buffer adds nothing
      {1, 1, -602, -602, 1},          // one rounding of 2 × 0.50003, not two
  };
  for (const Case &c : cases) {
    SoundBuffer *a = NewBuffer(640);
    SoundBuffer *b = NewBuffer(640);
    Fill(a, 0, std::vector<int16_t>(320, c.a));
    Fill(b, 0, std::vector<int16_t>(320, c.b));
    ASSERT_EQ(a->SetVolume(c.volume_a), kSoundOk);
    ASSERT_EQ(b->SetVolume(c.volume_b), kSoundOk);
    a->Play(kSoundPlayLooping);
    b->Play(kSoundPlayLooping);
    // 700 frames run through the 320-frame buffers more than twice, so the mix is checked across
    // the wrap too.
    for (int16_t s : Render(700)) ASSERT_EQ(s, c.expected) << c.a << " + " << c.b;
    // Buffers of earlier cases live until TearDown, so they must be stopped or they would add to
    // the next case's mix.
    a->Stop();
    b->Stop();
  }
}

TEST_F(OfflineDevice, StoppedBuffersAreNotMixed) {
  SoundBuffer *a = NewBuffer(640);
  Fill(a, 0, std::vector<int16_t>(320, 777));
  for (int16_t s : Render(300)) ASSERT_EQ(s, 0);
  // Starts at a wrong value to prove that the call writes the 0.
  uint32_t play = 99;
  a->GetCurrentPosition(&play, nullptr);
  EXPECT_EQ(play, 0u);
}

// The cursor wraps at the end of the buffer and the mixer reads sample by
// sample in order across the wrap, over periods of any length.
TEST_F(OfflineDevice, LoopsOverTheBufferInOrder) {
  SoundBuffer *b = NewBuffer(200);
  std::vector<int16_t> ramp(100);
  // Starts at 1 so that no sample of the ramp can be mistaken for silence.
  for (int i = 0; i < 100; ++i) ramp[i] = static_cast<int16_t>(i + 1);
  Fill(b, 0, ramp);
  b->Play(kSoundPlayLooping);
  uint32_t played = 0;
  // 1 + 99 frames end exactly on the 100-frame wrap, 37 stop inside a lap, and the last two each
  // span several laps.
  for (uint32_t frames : {1u, 99u, 37u, 256u, 3000u}) {
    const std::vector<int16_t> out = Render(frames);
    for (uint32_t i = 0; i < frames; ++i)
      ASSERT_EQ(out[i], static_cast<int16_t>((played + i) % 100 + 1)) << "frame " << played + i;
    played += frames;
    uint32_t play = 0;
    b->GetCurrentPosition(&play, nullptr);
    // The cursor is in bytes and wraps to 0: after 100 frames it reads 0, not 200, and after 137
    // it reads 74.
    EXPECT_EQ(play, played % 100 * 2);
  }
}

TEST_F(OfflineDevice, PlayWithoutLoopingStopsAtTheEnd) {
  SoundBuffer *b = NewBuffer(100);
  Fill(b, 0, std::vector<int16_t>(50, 9));
  Event stopped(true, false);
  const SoundNotifyPosition at_stop{kSoundNotifyOnStop, &stopped};
  ASSERT_EQ(b->SetNotificationPositions(1, &at_stop), kSoundOk);
  b->Play(0);
  // The buffer holds 50 frames, so one call covers the end, the stop signal and 30 frames of
  // silence.
  const std::vector<int16_t> out = Render(80);
  for (int i = 0; i < 80; ++i) EXPECT_EQ(out[i], i < 50 ? 9 : 0) << i;
  EXPECT_TRUE(stopped.is_set());
}

// Each notification fires when the cursor passes its offset, once a lap,
// wherever the period boundaries fall.
TEST_F(OfflineDevice, SignalsEachPositionTheCursorPasses) {
  constexpr uint32_t kBytes = 6400;
  SoundBuffer *b = NewBuffer(kBytes);
  std::array<std::unique_ptr<Event>, 10> events;
  std::array<SoundNotifyPosition, 10> positions;
  for (uint32_t i = 0; i < 10; ++i) {
    events[i] = std::make_unique<Event>(true, false);
    // The last byte of each 640-byte block: 639, 1279, up to 6399. These are odd, so each lies
    // inside a sample rather than on its first byte.
    positions[i] = {640 * (i + 1) - 1, events[i].get()};
  }
  ASSERT_EQ(b->SetNotificationPositions(10, positions.data()), kSoundOk);
  b->Play(kSoundPlayLooping);

  uint64_t consumed = 0;  // bytes
  // The first three periods end at bytes 512, 638 and 640, so position 639 must stay quiet twice
  // and then fire on a single frame. 3200 frames are exactly one lap, in which every position
  // fires.
  for (uint32_t frames : {256u, 63u, 1u, 256u, 320u, 319u, 1u, 2000u, 3200u, 5u}) {
    Render(frames);
    const uint64_t from = consumed, to = consumed + uint64_t{frames} * 2;
    for (uint32_t i = 0; i < 10; ++i) {
      // Passed when some byte p + k·6400 lies in [from, to).
      const uint64_t p = positions[i].offset;
      // First pass at or after from, rounding up to whole laps. With from = 6432 and p = 639,
      // (5793 + 6399) / 6400 = 1 lap, giving 7039. The test on p keeps the unsigned from - p from
      // wrapping below zero.
      const uint64_t first = from <= p ? p : p + (from - p + kBytes - 1) / kBytes * kBytes;
      EXPECT_EQ(events[i]->is_set(), first < to)
          << "position " << p << " over bytes [" << from << ", " << to << ")";
      // Cleared so the next period sees only its own signals.
      events[i]->reset();
    }
    consumed = to;
  }
}

TEST_F(OfflineDevice, LockReturnsTwoRegionsAcrossTheEnd) {
  struct Case {
    uint32_t offset, bytes;
    uint32_t bytes1, bytes2;
  };
  const Case cases[] = {
      {0, 640, 640, 0}, {5760, 640, 640, 0}, {6000, 640, 400, 240}, {6398, 4, 2, 2}, {100, 6400, 6300, 100},
  };
  SoundBuffer *b = NewBuffer(6400);
  b->Play(kSoundPlayLooping);  // locking works the same while playing
  for (const Case &c : cases) {
    void *p1 = nullptr, *p2 = nullptr;
    uint32_t n1 = 0, n2 = 0;
    ASSERT_EQ(b->Lock(c.offset, c.bytes, &p1, &n1, &p2, &n2, 0), kSoundOk) << c.offset;
    EXPECT_EQ(n1, c.bytes1);
    EXPECT_EQ(n2, c.bytes2);
    EXPECT_EQ(p2 == nullptr, c.bytes2 == 0);
    // Different fill bytes tell the two regions apart when the buffer is read back.
    std::memset(p1, 0x11, n1);
    if (p2) std::memset(p2, 0x22, n2);
    ASSERT_EQ(b->Unlock(p1, n1, p2, n2), kSoundOk);

    // The bytes landed where the regions said: read the buffer back whole.
    ASSERT_EQ(b->Lock(0, 6400, &p1, &n1, &p2, &n2, 0), kSoundOk);
    const auto *all = static_cast<const uint8_t *>(p1);
    for (uint32_t i = 0; i < c.bytes1; ++i) ASSERT_EQ(all[c.offset + i], 0x11);
    for (uint32_t i = 0; i < c.bytes2; ++i) ASSERT_EQ(all[i], 0x22);
    // Clears the pattern so the next case cannot pass on bytes left by this one.
    std::memset(p1, 0, n1);
    ASSERT_EQ(b->Unlock(p1, n1, nullptr, 0), kSoundOk);
  }
}

TEST_F(OfflineDevice, RejectsBadLocksAndUnlocks) {
  SoundBuffer *b = NewBuffer(6400);
  void *p1 = nullptr, *p2 = nullptr;
  uint32_t n1 = 0, n2 = 0;
  struct Case {
    uint32_t offset, bytes, flags;
  };
  // In turn: an offset equal to the size, an empty range, a range longer than the buffer, and a
  // flag that is not accepted.
  for (const Case &c : {Case{6400, 2, 0}, Case{0, 0, 0}, Case{0, 6402, 0}, Case{0, 2, 0x80}})
    EXPECT_EQ(b->Lock(c.offset, c.bytes, &p1, &n1, &p2, &n2, c.flags), kSoundErrInvalidParam)
        << c.offset << " " << c.bytes;
  // A wrapping lock needs somewhere to put the second region.
  EXPECT_EQ(b->Lock(6000, 640, &p1, &n1, nullptr, nullptr, 0), kSoundErrInvalidParam);
  // The refused locks above left nothing locked, so there is nothing to unlock.
  EXPECT_EQ(b->Unlock(p1, 2, nullptr, 0), kSoundErrInvalidCall);

  ASSERT_EQ(b->Lock(0, 640, &p1, &n1, &p2, &n2, 0), kSoundOk);
  void *q1 = nullptr;
  uint32_t m1 = 0;
  // Only one lock may be held at a time, even though this range does not overlap the first.
  EXPECT_EQ(b->Lock(1280, 640, &q1, &m1, nullptr, nullptr, 0), kSoundErrInvalidCall);
  int16_t elsewhere[320];
  EXPECT_EQ(b->Unlock(elsewhere, 640, nullptr, 0), kSoundErrInvalidParam);
  // One byte more than was locked is refused. Neither refused unlock ends the lock, which is why
  // the correct one below still succeeds.
  EXPECT_EQ(b->Unlock(p1, 641, nullptr, 0), kSoundErrInvalidParam);
  EXPECT_EQ(b->Unlock(p1, 640, nullptr, 0), kSoundOk);
}

TEST_F(OfflineDevice, ChecksVolumeAndNotificationArguments) {
  SoundBuffer *b = NewBuffer(6400);
  Event e;
  EXPECT_EQ(b->SetVolume(1), kSoundErrInvalidParam);
  EXPECT_EQ(b->SetVolume(-10001), kSoundErrInvalidParam);
  EXPECT_EQ(b->SetVolume(-1667), kSoundOk);
  int32_t v = 0;
  EXPECT_EQ(b->GetVolume(&v), kSoundOk);
  EXPECT_EQ(v, -1667);

  const SoundNotifyPosition beyond{6400, &e};
  const SoundNotifyPosition no_event{0, nullptr};
  EXPECT_EQ(b->SetNotificationPositions(1, &beyond), kSoundErrInvalidParam);
  EXPECT_EQ(b->SetNotificationPositions(1, &no_event), kSoundErrInvalidParam);
  const SoundNotifyPosition last{6399, &e};
  b->Play(kSoundPlayLooping);
  // Positions can be set only while the buffer is stopped; the same call succeeds after Stop.
  EXPECT_EQ(b->SetNotificationPositions(1, &last), kSoundErrInvalidCall);
  b->Stop();
  EXPECT_EQ(b->SetNotificationPositions(1, &last), kSoundOk);

  SoundBuffer *plain = NewBuffer(640, 0);
  EXPECT_EQ(plain->SetVolume(0), kSoundErrControlUnavail);
  // Offset 6399 also lies beyond this 640-byte buffer, but the missing capability is what gets
  // reported.
  EXPECT_EQ(plain->SetNotificationPositions(1, &last), kSoundErrControlUnavail);
}

TEST_F(OfflineDevice, AcceptsOnlyItsOwnFormat) {
  // Changes one field of the accepted format, so each refusal can be traced to that field.
  auto with = [](auto change) {
    WaveFormat f = Pcm8k();
    change(f);
    return f;
  };
  const WaveFormat bad[] = {
      with([](WaveFormat &f) { f.wFormatTag = 3; }),
      with([](WaveFormat &f) { f.nChannels = 2; }),
      with([](WaveFormat &f) { f.nSamplesPerSec = 16000; }),
      with([](WaveFormat &f) { f.wBitsPerSample = 8; }),
      with([](WaveFormat &f) { f.nBlockAlign = 4; }),
  };
  for (const WaveFormat &f : bad) {
    SoundBufferDesc desc;
    desc.bufferBytes = 6400;
    desc.format = &f;
    SoundBuffer *b = nullptr;
    EXPECT_EQ(device_->CreateSoundBuffer(desc, &b), kSoundErrBadFormat);
    EXPECT_EQ(b, nullptr);
  }
  const WaveFormat good = Pcm8k();
  // Nothing, a single frame, a size that splits a sample, and 64 MiB. The format is valid, so the
  // size alone causes the refusal.
  for (uint32_t bytes : {0u, 2u, 6401u, 64u << 20}) {
    SoundBufferDesc desc;
    desc.bufferBytes = bytes;
    desc.format = &good;
    SoundBuffer *b = nullptr;
    EXPECT_EQ(device_->CreateSoundBuffer(desc, &b), kSoundErrInvalidParam) << bytes;
  }
}

// Does without the fixture because the device has to go first. The buffer stays callable and still
// needs its own Release; Restore fails since there is no device to return to.
TEST(SoundDevice, BuffersOutlivingTheirDeviceReportLoss) {
  SoundDevice *device = SoundDevice::CreateOffline();
  const WaveFormat f = Pcm8k();
  SoundBufferDesc desc;
  desc.bufferBytes = 640;
  desc.format = &f;
  SoundBuffer *b = nullptr;
  ASSERT_EQ(device->CreateSoundBuffer(desc, &b), kSoundOk);
  device->Release();
  void *p1 = nullptr;
  uint32_t n1 = 0;
  EXPECT_EQ(b->Lock(0, 640, &p1, &n1, nullptr, nullptr, 0), kSoundErrBufferLost);
  EXPECT_EQ(b->Restore(), kSoundErrNoDevice);
  b->Release();
}

TEST(SoundDevice, CooperativeLevelNeedsAWindow) {
  SoundDevice *device = SoundDevice::CreateOffline();
  EXPECT_EQ(device->SetCooperativeLevel(0, kSoundLevelPriority), kSoundErrInvalidParam);
  // The window is acceptable here, so it is the level 7 that is refused.
  EXPECT_EQ(device->SetCooperativeLevel(42, 7), kSoundErrInvalidParam);
  EXPECT_EQ(device->SetCooperativeLevel(42, kSoundLevelPriority), kSoundOk);
  device->Release();
}

}  // namespace
}  // namespace tavro::platform

// The device on its real outputs: SDL's disk driver as a capture device,
// and the silent output that stands in when no driver opens. Both run at
// the real sample rate, measured against the monotonic clock.
#include <SDL.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/kernel.h"
#include "platform/sound_device.h"
#include "sound_test_env.h"

namespace tavro::platform {
namespace {

using test::DiskCapture;

WaveFormat Pcm8k() { return {kWaveFormatPcm, 1, 8000, 16000, 2, 16, 0}; }

SoundBuffer *NewBuffer(SoundDevice *device, uint32_t bytes) {
  const WaveFormat f = Pcm8k();
  SoundBufferDesc desc;
  desc.flags = kSoundCapsCtrlVolume | kSoundCapsCtrlPositionNotify;
  desc.bufferBytes = bytes;
  desc.format = &f;
  SoundBuffer *b = nullptr;
  EXPECT_EQ(device->CreateSoundBuffer(desc, &b), kSoundOk);
  return b;
}

void FillAll(SoundBuffer *b, const std::vector<int16_t> &samples) {
  void *p1 = nullptr;
  uint32_t n1 = 0;
  ASSERT_EQ(b->Lock(0, static_cast<uint32_t>(samples.size() * 2), &p1, &n1, nullptr, nullptr, 0),
            kSoundOk);
  std::memcpy(p1, samples.data(), n1);
  ASSERT_EQ(b->Unlock(p1, n1, nullptr, 0), kSoundOk);
}

// Counts laps of a 0.1 s buffer over two seconds of the clock.
int LapsInTwoSeconds(SoundDevice *device) {
  SoundBuffer *b = NewBuffer(device, 1600);
  Event lap;
  const SoundNotifyPosition at_start{0, &lap};
  EXPECT_EQ(b->SetNotificationPositions(1, &at_start), kSoundOk);
  b->Play(kSoundPlayLooping);
  lap.wait(1000);  // the first lap starts the count
  int laps = 0;
  const uint64_t end = Clock::now_ms() + 2000;
  while (Clock::now_ms() < end)
    if (lap.wait(50)) ++laps;
  b->Release();
  return laps;
}

enum class Output { Disk, None };

class SoundOutputRate : public ::testing::TestWithParam<Output> {};

TEST_P(SoundOutputRate, CursorRunsAtTheSampleRate) {
  std::unique_ptr<DiskCapture> capture;
  if (GetParam() == Output::Disk)
    capture = std::make_unique<DiskCapture>();
  else
    test::UseNoAudioDevice();
  SoundDevice *device = SoundDevice::Create();
  EXPECT_STREQ(device->OutputName(), GetParam() == Output::Disk ? "sdl" : "silent");
  const int laps = LapsInTwoSeconds(device);
  device->Release();
  // 20 laps at 8000 Hz; a loaded machine may run the output late, never early.
  EXPECT_GE(laps, 12);
  EXPECT_LE(laps, 23);
}

INSTANTIATE_TEST_SUITE_P(Outputs, SoundOutputRate, ::testing::Values(Output::Disk, Output::None),
                         [](const auto &info) {
                           return info.param == Output::Disk ? "disk" : "no_driver";
                         });

// What the buffer holds reaches the output sample for sample, lap after
// lap, and nothing once it stops.
TEST(SoundOutputCapture, PlaysTheBufferLapAfterLap) {
  DiskCapture capture;
  SoundDevice *device = SoundDevice::Create();
  ASSERT_STREQ(device->OutputName(), "sdl");
  SoundBuffer *b = NewBuffer(device, 6400);
  std::vector<int16_t> ramp(3200);
  for (int i = 0; i < 3200; ++i) ramp[i] = static_cast<int16_t>(i + 1);
  FillAll(b, ramp);
  b->Play(kSoundPlayLooping);
  sleep_ms(1000);
  b->Stop();
  sleep_ms(200);
  b->Release();
  device->Release();

  const std::vector<int16_t> out = capture.Read();
  size_t first = 0;
  while (first < out.size() && out[first] == 0) ++first;
  ASSERT_LT(first, out.size()) << "nothing played";
  EXPECT_EQ(out[first], 1);
  size_t i = first;
  for (; i < out.size() && out[i] != 0; ++i)
    ASSERT_EQ(out[i], static_cast<int16_t>((i - first) % 3200 + 1)) << "sample " << i - first;
  const size_t played = i - first;
  EXPECT_GE(played, 3200u * 2) << "at least two laps in a second";
  for (; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << "after the stop";
}

bool WaitForOutput(SoundDevice *device, const char *name, int ms = 3000) {
  for (int i = 0; i < ms / 20; ++i) {
    if (std::strcmp(device->OutputName(), name) == 0) return true;
    sleep_ms(20);
  }
  return false;
}

// A host that shuts SDL down takes the output with it: the silent output
// takes over at once, so cursors and notifications go on, and the buffer
// reports the loss at its next lock. Once SDL is seen gone the device
// opens it again; a restored buffer plays on there.
TEST(SoundOutputCapture, HostShutdownLosesAndTheOutputComesBack) {
  DiskCapture capture;
  SoundDevice *device = SoundDevice::Create();
  ASSERT_STREQ(device->OutputName(), "sdl");
  SoundBuffer *b = NewBuffer(device, 1600);
  Event lap;
  const SoundNotifyPosition at_start{0, &lap};
  ASSERT_EQ(b->SetNotificationPositions(1, &at_start), kSoundOk);
  b->Play(kSoundPlayLooping);
  ASSERT_TRUE(lap.wait(2000));

  SDL_Quit();

  void *p1 = nullptr;
  uint32_t n1 = 0;
  int32_t lock = kSoundOk;
  for (int i = 0; i < 100 && lock == kSoundOk; ++i) {
    sleep_ms(20);
    lock = b->Lock(0, 2, &p1, &n1, nullptr, nullptr, 0);
    if (lock == kSoundOk) b->Unlock(p1, n1, nullptr, 0);
  }
  ASSERT_EQ(lock, kSoundErrBufferLost);
  lap.reset();
  EXPECT_TRUE(lap.wait(2000)) << "notifications go on while the output is lost";

  ASSERT_EQ(b->Restore(), kSoundOk);
  ASSERT_EQ(b->Lock(0, 2, &p1, &n1, nullptr, nullptr, 0), kSoundOk);
  b->Unlock(p1, n1, nullptr, 0);
  EXPECT_TRUE(WaitForOutput(device, "sdl"));
  lap.reset();
  EXPECT_TRUE(lap.wait(2000));
  b->Release();
  device->Release();
  EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u) << "our reference was given back";
}

// No device at the first sound call: the silent output stands in, and the
// device keeps trying the system's. Once a device is there (here the disk
// driver's file can be created at last) it takes over, and the buffer plays
// on there without a lost report, its notifications never stopping.
TEST(SoundOutputCapture, ADeviceThatAppearsLaterTakesOverFromTheSilentOutput) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() /
                       ("tavro_sound_later_" + std::to_string(getpid()));
  fs::remove_all(dir);
  const fs::path file = dir / "capture.raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  unsetenv("SDL_DISKAUDIODELAY");

  SoundDevice *device = SoundDevice::Create();
  ASSERT_STREQ(device->OutputName(), "silent");
  SoundBuffer *b = NewBuffer(device, 1600);
  FillAll(b, std::vector<int16_t>(800, 7));
  Event lap;
  const SoundNotifyPosition at_start{0, &lap};
  ASSERT_EQ(b->SetNotificationPositions(1, &at_start), kSoundOk);
  b->Play(kSoundPlayLooping);
  ASSERT_TRUE(lap.wait(2000)) << "the silent output plays the buffer";

  fs::create_directories(dir);
  EXPECT_TRUE(WaitForOutput(device, "sdl", 15000)) << "the device that appeared was not taken";
  void *p1 = nullptr;
  uint32_t n1 = 0;
  EXPECT_EQ(b->Lock(0, 2, &p1, &n1, nullptr, nullptr, 0), kSoundOk) << "no loss to report";
  b->Unlock(p1, n1, nullptr, 0);
  lap.reset();
  EXPECT_TRUE(lap.wait(2000)) << "notifications go on on the new output";
  EXPECT_TRUE(lap.wait(2000));
  b->Release();
  device->Release();

  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t sevens = 0;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) sevens += bytes[i] == 7 && bytes[i + 1] == 0;
  EXPECT_GE(sevens, 800u) << "the buffer was heard on the new device";
  fs::remove_all(dir);
}

// A host that uses SDL audio itself keeps it after our device goes.
TEST(SoundOutputCapture, LeavesTheHostsAudioSubsystemAlone) {
  DiskCapture capture;
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0);
  SoundDevice *device = SoundDevice::Create();
  EXPECT_STREQ(device->OutputName(), "sdl");
  device->Release();
  EXPECT_NE(SDL_WasInit(SDL_INIT_AUDIO), 0u);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
}

}  // namespace
}  // namespace tavro::platform

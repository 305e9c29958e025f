// Where a port's sound goes besides the loudspeaker: the decode callbacks,
// which get every decoded block as fast as the recording gives it; and a
// live stream paced by its queue (open mode 2), whose sound the thread
// queues without waiting for the output's permits.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/sound_play_fixture.h"

namespace tavro::test {
namespace {

using writer::AudioCodec;

constexpr uint32_t kPort = 17;

// ---- decode callbacks --------------------------------------------------------

struct Delivered {
  int32_t port, size, type, width, height, rate, reserved;
  uint32_t stamp;
  std::vector<uint8_t> pcm;
};

std::mutex g_mutex;
std::vector<Delivered> g_delivered;  // sound only; pictures are counted
std::atomic<int> g_pictures{0};

void Record(int32_t port, const uint8_t *buf, int32_t size, const TavroDecFrameInfo *info,
            int32_t reserved) {
  if (info->nType != TAVRO_DECTYPE_AUDIO && info->nType != TAVRO_DECTYPE_AUDIO_EX) {
    ++g_pictures;
    return;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  g_delivered.push_back({port, size, info->nType, info->nWidth, info->nHeight, info->nFrameRate,
                         reserved, info->nStamp, std::vector<uint8_t>(buf, buf + size)});
}
void TAVRO_CALL OnDecode(int32_t port, const uint8_t *buf, int32_t size,
                         const TavroDecFrameInfo *info, int32_t r1, int32_t r2) {
  Record(port, buf, size, info, r1 | r2);
}
void TAVRO_CALL OnDecodeEx(int32_t port, const uint8_t *buf, int32_t size,
                           const TavroDecFrameInfo *info, int32_t r1) {
  Record(port, buf, size, info, r1);
}

size_t DeliveredCount() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_delivered.size();
}

struct CallbackCase {
  const char *name;
  AudioCodec codec;
  bool window;  // played in a window (else the port has none)
};
void PrintTo(const CallbackCase &c, std::ostream *os) { *os << c.name; }

class DecodeCallbackTest : public SoundPlayTest, public ::testing::WithParamInterface<CallbackCase> {
 protected:
  void SetUp() override {
    SoundPlayTest::SetUp();
    std::lock_guard<std::mutex> lock(g_mutex);
    g_delivered.clear();
    g_pictures = 0;
  }
};

TEST_P(DecodeCallbackTest, SoundArrivesAsBlocksOfPcmTypedAndStampedAsFastAsTheFileGivesThem) {
  const CallbackCase c = GetParam();
  // 8 s of sound: played in real time it would take that long.
  const writer::SynthOptions o = ToneRecording(c.codec, 8000);
  std::vector<writer::Frame> sound;
  for (const writer::Frame &f : filetest::SynthFrames(o))
    if (f.head.nFrameType == kFrameTypeAudio) sound.push_back(f);
  ASSERT_EQ(sound.size(), 200u);
  RecordingFile file(o);
  ASSERT_EQ(TAVRO_MP4Play_OpenFile(kPort, file.c_str()), 1);
  Use(kPort);
  ASSERT_EQ(TAVRO_MP4Play_SetDecCallBack(kPort, OnDecode), 1);
  ASSERT_EQ(TAVRO_MP4Play_SetDecCallBackEx(kPort, OnDecodeEx), 1);
  if (c.window) {
    ASSERT_EQ(TAVRO_MP4Play_Play(kPort, Window()), 1);
  }
  const uint64_t t0 = platform::Clock::now_ms();
  ASSERT_EQ(TAVRO_MP4Play_PlaySound(kPort), 1);
  EXPECT_TRUE(WaitFor([] { return DeliveredCount() >= 400; }, 6000)) << DeliveredCount();
  const uint64_t took = platform::Clock::now_ms() - t0;
  Wait(100);
  const std::vector<int16_t> heard = Finish();

  EXPECT_LT(took, 4000u) << "the sound was paced like playback";
  std::lock_guard<std::mutex> lock(g_mutex);
  ASSERT_EQ(g_delivered.size(), 400u) << "each block once to each callback";
  for (size_t k = 0; k < sound.size(); ++k) {
    const FrameHead &h = sound[k].head;
    for (int which = 0; which < 2; ++which) {
      const Delivered &d = g_delivered[2 * k + which];
      SCOPED_TRACE("block " + std::to_string(k) + (which ? " (extended)" : ""));
      EXPECT_EQ(d.type, which ? TAVRO_DECTYPE_AUDIO_EX : TAVRO_DECTYPE_AUDIO);
      EXPECT_EQ(d.port, static_cast<int32_t>(kPort));
      EXPECT_EQ(d.size, 640);
      EXPECT_EQ(d.stamp, h.nSecond * 1000 + h.nMicrosecond / 1000);
      EXPECT_EQ(d.width, 0);
      EXPECT_EQ(d.height, 0);
      EXPECT_EQ(d.rate, 25);
      EXPECT_EQ(d.reserved, 0);
      if (c.codec == AudioCodec::Pcm) {
        ASSERT_EQ(d.pcm, sound[k].payload);
      } else {
        std::vector<int16_t> s(320);
        std::memcpy(s.data(), d.pcm.data(), 640);
        EXPECT_NEAR(Rms(s, 0, 320), kTestToneAmplitude / M_SQRT2, kTestToneAmplitude * 0.05);
      }
    }
  }
  if (c.window) {
    EXPECT_GT(g_pictures.load(), 0) << "the pictures went to the callbacks too";
  }
  EXPECT_TRUE(AllSilent(heard, 0, heard.size())) << "sound was played in decode-callback mode";
}

INSTANTIATE_TEST_SUITE_P(Ports, DecodeCallbackTest,
                         ::testing::Values(CallbackCase{"pcm_in_window", AudioCodec::Pcm, true},
                                           CallbackCase{"pcm_without_window", AudioCodec::Pcm, false},
                                           CallbackCase{"alaw_in_window", AudioCodec::G711A, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- a live stream paced by its queue --------------------------------------------

std::vector<uint8_t> FrameBytes(const writer::Frame &f) {
  std::vector<uint8_t> b(sizeof(FrameHead) + f.payload.size());
  std::memcpy(b.data(), &f.head, sizeof(FrameHead));
  std::memcpy(b.data() + sizeof(FrameHead), f.payload.data(), f.payload.size());
  return b;
}

// Pushed in real time for three seconds, then two seconds at once: the
// first part is heard as the tone, and the thread takes the burst's sound
// without waiting for the output (which would take two seconds).
TEST_F(SoundPlayTest, StreamInOpenModeTwoPlaysItsSoundWithoutWaitingForPermits) {
  const writer::SynthOptions o = ToneRecording(AudioCodec::G711U, 5000);
  const std::vector<writer::Frame> frames = filetest::SynthFrames(o);
  const SysHead head = writer::MakeSysHead(kStreamVideoAudio);
  ASSERT_EQ(TAVRO_MP4Play_OpenStream(kPort, &head, sizeof head, 1 << 22), 1);
  Use(kPort);
  ASSERT_EQ(TAVRO_MP4Play_SetStreamOpenMode(kPort, 2), 2);
  ASSERT_EQ(TAVRO_MP4Play_Play(kPort, Window()), 1);
  ASSERT_EQ(TAVRO_MP4Play_PlaySound(kPort), 1);

  const uint64_t t0 = platform::Clock::now_ms();
  const uint64_t first_us = uint64_t{frames[0].head.nSecond} * 1000000 + frames[0].head.nMicrosecond;
  size_t i = 0;
  for (; i < frames.size(); ++i) {
    const FrameHead &h = frames[i].head;
    const uint64_t at_ms = (uint64_t{h.nSecond} * 1000000 + h.nMicrosecond - first_us) / 1000;
    if (at_ms >= 3000) break;
    while (platform::Clock::now_ms() - t0 < at_ms) platform::sleep_ms(1);
    const std::vector<uint8_t> b = FrameBytes(frames[i]);
    ASSERT_EQ(TAVRO_MP4Play_InputData(kPort, b.data(), static_cast<uint32_t>(b.size())), 1);
  }
  Wait(300);  // what was pushed in time is taken
  int burst_sound = 0;
  for (; i < frames.size(); ++i) {
    const std::vector<uint8_t> b = FrameBytes(frames[i]);
    ASSERT_EQ(TAVRO_MP4Play_InputData(kPort, b.data(), static_cast<uint32_t>(b.size())), 1);
    burst_sound += frames[i].head.nFrameType == kFrameTypeAudio;
  }
  ASSERT_GE(burst_sound, 40);
  const uint64_t burst_at = platform::Clock::now_ms();
  EXPECT_TRUE(WaitFor([] { return Port(kPort).buffer.GetAudioCount() == 0; }, 2000));
  const uint64_t drained = platform::Clock::now_ms() - burst_at;
  // The stream's last frame is queued with its last byte, as every other.
  const uint32_t last_queued = o.start_second * 1000 + 5000 - 40;
  EXPECT_EQ(AudioStamp(kPort), last_queued) << "the burst's last block was not taken";
  const std::vector<int16_t> s = Finish();

  // Ten queued blocks are 400 ms of output; the burst holds 1600 ms more.
  EXPECT_LT(drained, 1000u) << "the thread waited for permits";
  const size_t start = FirstLoudWindow(s, kTestToneAmplitude / M_SQRT2 / 4);
  ASSERT_NE(start, std::string::npos);
  ASSERT_GE(s.size(), start + 8000 + 640);
  EXPECT_GE(ToneWindows(s, start + 640, 25, kTestToneHz, kTestToneAmplitude / M_SQRT2, 0.05, 0.99),
            20u);
}

}  // namespace
}  // namespace tavro::test

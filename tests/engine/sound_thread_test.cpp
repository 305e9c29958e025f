// A port's sound thread through the public exports, judged by what reached
// the capture device: every coding plays its tone; volume, pause and the
// speed controls act on what is heard; exclusive and shared sound; the
// thread's ending; and input it must survive.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/sound_play_fixture.h"

namespace tavro::test {
namespace {

using writer::AudioCodec;

constexpr uint32_t kPort = 5;
constexpr uint32_t kOtherPort = 9;
// Sound reaches the output about half a second after PlaySound; a loaded
// machine under a sanitizer may take several times that.
constexpr size_t kStartBoundSamples = 4 * 8000;
constexpr double kToneRms = kTestToneAmplitude / M_SQRT2;
constexpr double kSilentRms = 20;

// ---- every coding --------------------------------------------------------

struct Coding {
  AudioCodec codec;
  const char *name;
  double level_tolerance;  // relative, of the tone's RMS
  double min_share;        // energy at 1 kHz
};
void PrintTo(const Coding &c, std::ostream *os) { *os << c.name; }

class ToneTest : public SoundPlayTest, public ::testing::WithParamInterface<Coding> {};

TEST_P(ToneTest, PlayAndPlaySoundPlayTheRecordedTone) {
  const Coding c = GetParam();
  RecordingFile file(ToneRecording(c.codec, 6000));
  OpenAndPlay(kPort, file);
  ASSERT_EQ(TAVRO_MP4Play_PlaySound(kPort), 1);
  EXPECT_TRUE(Port(kPort).hSoundThread.running());
  Wait(2500);
  const std::vector<int16_t> s = Finish();

  const size_t start = FirstLoudWindow(s, kToneRms / 4);
  ASSERT_NE(start, std::string::npos) << "no tone reached the output";
  EXPECT_LT(start, kStartBoundSamples) << "the tone began " << start / 8.0 << " ms after Play";
  // A second of steady tone after its first 80 ms.
  const size_t from = start + 2 * kWindowSamples;
  ASSERT_GE(s.size(), from + 8000) << "the tone lasted " << (s.size() - start) / 8.0 << " ms";
  EXPECT_GE(ToneWindows(s, from, 25, kTestToneHz, kToneRms, c.level_tolerance, c.min_share), 20u);
}

INSTANTIATE_TEST_SUITE_P(Codings, ToneTest,
                         ::testing::Values(Coding{AudioCodec::Pcm, "pcm", 0.01, 0.999},
                                           Coding{AudioCodec::G711A, "alaw", 0.03, 0.99},
                                           Coding{AudioCodec::G711U, "ulaw", 0.03, 0.99},
                                           Coding{AudioCodec::Adpcm, "dvi4", 0.1, 0.95},
                                           Coding{AudioCodec::G726, "g726", 0.15, 0.9}),
                         [](const auto &info) { return std::string(info.param.name); });

// A recording of sound alone plays it; the play thread finds no picture
// there and must not keep muting it.
TEST_F(SoundPlayTest, RecordingOfSoundAlonePlaysItsTone) {
  RecordingFile file(ToneRecording(AudioCodec::G711A, 5000, kTestToneHz, kStreamAudio));
  OpenAndPlay(kPort, file);
  ASSERT_EQ(TAVRO_MP4Play_PlaySound(kPort), 1);
  Wait(2500);
  const std::vector<int16_t> s = Finish();
  const size_t start = FirstLoudWindow(s, kToneRms / 4);
  ASSERT_NE(start, std::string::npos);
  ASSERT_GE(s.size(), start + 8000 + 2 * kWindowSamples);
  EXPECT_GE(ToneWindows(s, start + 2 * kWindowSamples, 25, kTestToneHz, kToneRms, 0.03, 0.99), 20u);
}

// ---- what the controls do to the sound --------------------------------------

// Runs of windows at one level, in the order they were heard.
struct Plateau {
  double rms;
  size_t windows;
};
std::vector<Plateau> Plateaus(const std::vector<int16_t> &s, size_t from) {
  std::vector<Plateau> out;
  for (size_t w = from; w + kWindowSamples <= s.size(); w += kWindowSamples) {
    const double r = Rms(s, w, kWindowSamples);
    if (!out.empty() && std::abs(r - out.back().rms) <= std::max(5.0, out.back().rms * 0.03)) {
      ++out.back().windows;
    } else {
      out.push_back({r, 1});
    }
  }
  return out;
}

// Tone ('t') and silence ('s') as heard, each state that lasted at least
// 320 ms once; the silence after the last tone (the test's own ending) is
// left out.
std::string ToneAndSilence(const std::vector<Plateau> &p) {
  std::string shape;
  for (const Plateau &q : p)
    if (q.windows >= 8) shape.push_back(q.rms < kSilentRms ? 's' : 't');
  shape.erase(std::unique(shape.begin(), shape.end()), shape.end());
  if (!shape.empty() && shape.back() == 's') shape.pop_back();
  return shape;
}

// The long plateaus (a second or so of one level) in order.
std::vector<double> HeardLevels(const std::vector<int16_t> &s, size_t min_windows = 12) {
  std::vector<double> levels;
  for (const Plateau &p : Plateaus(s, 0))
    if (p.windows >= min_windows && p.rms >= kSilentRms) levels.push_back(p.rms);
  return levels;
}

TEST_F(SoundPlayTest, SetVolumeScalesWhatIsHeardAsTheMappingSays) {
  RecordingFile file(ToneRecording(AudioCodec::Pcm, 8000));
  OpenAndPlay(kPort, file);
  ASSERT_EQ(TAVRO_MP4Play_PlaySound(kPort), 1);
  Wait(1800);
  struct Step {
    uint32_t volume;
    int32_t hundredths_db;
  };
  const Step steps[] = {{32768, -1667}, {0, -3334}, {65535, 0}};
  for (const Step &st : steps) {
    ASSERT_EQ(TAVRO_MP4Play_SetVolume(kPort, st.volume), 1);
    Wait(1000);
  }
  const std::vector<int16_t> s = Finish();
  const size_t start = FirstLoudWindow(s, kToneRms / 4);
  ASSERT_NE(start, std::string::npos);
  const std::vector<double> levels =
      HeardLevels(std::vector<int16_t>(s.begin() + static_cast<ptrdiff_t>(start), s.end()));
  // Full volume, then each step.
  ASSERT_EQ(levels.size(), 4u) << "levels heard: " << ::testing::PrintToString(levels);
  EXPECT_NEAR(levels[0], kToneRms, kToneRms * 0.01);
  for (size_t i = 0; i < 3; ++i) {
    const double gain = std::pow(10.0, steps[i].hundredths_db / 2000.0);
    EXPECT_NEAR(levels[i + 1] / levels[0], gain, gain * 0.02) << "volume " << steps[i].volume;
  }
}

TEST_F(SoundPlayTest, PauseSilencesTheSoundAndTakesNoFramesUntilResumed) {
  RecordingFile file(ToneRecording(AudioCodec::Pcm, 8000));
  OpenAndPlay(kPort, file);
  ASSERT_EQ(TAVRO_MP4Play_PlaySound(kPort), 1);
  Wait(1500);
  ASSERT_EQ(TAVRO_MP4Play_Pause(kPort, 1), 1);
  Wait(300);  // the play thread notices the pause within a pass
  const uint32_t paused_at = AudioStamp(kPort);
  Wait(1200);
  EXPECT_EQ(AudioStamp(kPort), paused_at) << "frames were taken while paused";
  ASSERT_EQ(TAVRO_MP4Play_Pause(kPort, 0), 1);
  EXPECT_TRUE(WaitFor([] { return AudioStamp(kPort) != 0 && AudioStamp(kPort) > 0; }, 1000));
  Wait(1500);
  const std::vector<int16_t> s = Finish();

  // Tone, at least a second of silence, tone again.
  const std::vector<Plateau> p = Plateaus(s, FirstLoudWindow(s, kToneRms / 4));
  EXPECT_EQ(ToneAndSilence(p), "tst");
  size_t longest_silence = 0;
  for (const Plateau &q : p)
    if (q.rms < kSilentRms) longest_silence = std::max(longest_silence, q.windows);
  EXPECT_GE(longest_silence, 20u) << "the pause was not heard as silence";
}

// The speed controls and the hold on the sound: each row is a way back to
// normal speed that must let the sound play again.
struct Release {
  const char *name;
  void (*back_to_normal)(uint32_t port);
};
void PrintTo(const Release &r, std::ostream *os) { *os << r.name; }

class HoldTest : public SoundPlayTest, public ::testing::WithParamInterface<Release> {};

TEST_P(HoldTest, FastHoldsTheSoundAndNormalSpeedReleasesIt) {
  RecordingFile file(ToneRecording(AudioCodec::Pcm, 12000));
  OpenAndPlay(kPort, file);
  ASSERT_EQ(TAVRO_MP4Play_PlaySound(kPort), 1);
  Wait(1500);
  ASSERT_EQ(TAVRO_MP4Play_Fast(kPort), 1);
  EXPECT_EQ(Port(kPort).bSoundSuspended.load(), 1);
  Wait(200);  // a block taken just before the hold may still be queued
  const uint32_t held_at = AudioStamp(kPort);
  Wait(1000);
  EXPECT_EQ(AudioStamp(kPort), held_at) << "the held thread took frames";
  CSound &sound = Port(kPort).sound;
  {
    std::lock_guard<std::mutex> lock(sound.m_csQueue);
    for (int slot = 0; slot < kSoundSlotCount; ++slot)
      EXPECT_EQ(sound.m_bSlotFull[slot], 0) << "slot " << slot << " still queued while held";
  }
  GetParam().back_to_normal(kPort);
  EXPECT_EQ(Port(kPort).bSoundSuspended.load(), 0);
  EXPECT_TRUE(WaitFor([&] { return AudioStamp(kPort) != held_at; }, 1000))
      << "the released thread took no frame";
  Wait(1000);
  // The output kept playing silence while the thread was held; the sound
  // after the release must not queue up behind what that silence freed,
  // or it is heard late (and the picture, which follows it, with it).
  int queued = 0;
  {
    std::lock_guard<std::mutex> lock(sound.m_csQueue);
    for (int slot = 0; slot < kSoundSlotCount; ++slot) queued += sound.m_bSlotFull[slot];
  }
  EXPECT_LE(queued, 2) << "blocks queued a second after the release";
  Wait(500);
  const std::vector<int16_t> s = Finish();

  const std::vector<Plateau> p = Plateaus(s, FirstLoudWindow(s, kToneRms / 4));
  EXPECT_EQ(ToneAndSilence(p), "tst");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, HoldTest,
    ::testing::Values(Release{"slow", [](uint32_t p) { EXPECT_EQ(TAVRO_MP4Play_Slow(p), 1); }},
                      Release{"set_play_speed_0",
                              [](uint32_t p) { EXPECT_EQ(TAVRO_MP4Play_SetPlaySpeed(p, 0), 1); }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SoundPlayTest, PlaySoundAwayFromNormalSpeedStartsHeld) {
  RecordingFile file(ToneRecording(AudioCodec::Pcm, 6000));
  OpenAndPlay(kPort, file);
  ASSERT_EQ(TAVRO_MP4Play_Slow(kPort), 1);
  ASSERT_EQ(TAVRO_MP4Play_PlaySound(kPort), 1);
  EXPECT_TRUE(Port(kPort).hSoundThread.running());
  EXPECT_EQ(Port(kPort).bSoundSuspended.load(), 1);
  Wait(800);
  EXPECT_EQ(AudioStamp(kPort), 0u) << "a thread started held took a frame";
  ASSERT_EQ(TAVRO_MP4Play_Fast(kPort), 1);  // back to 0
  EXPECT_TRUE(WaitFor([] { return AudioStamp(kPort) != 0; }, 1000));
  Wait(1200);
  const std::vector<int16_t> s = Finish();
  EXPECT_NE(FirstLoudWindow(s, kToneRms / 4), std::string::npos);
}

// ---- exclusive and shared sound -------------------------------------------------

constexpr double kLowHz = 500.0;

// Per 40 ms window: which of the two tones is strong in it.
std::string Tones(const std::vector<int16_t> &s) {
  std::string out;
  for (size_t w = 0; w + kWindowSamples <= s.size(); w += kWindowSamples) {
    const double energy = Rms(s, w, kWindowSamples);
    const bool low = energy > 100 && ToneShare(s, w, kWindowSamples, kLowHz) > 0.2;
    const bool high = energy > 100 && ToneShare(s, w, kWindowSamples, kTestToneHz) > 0.2;
    out.push_back(low && high ? 'B' : low ? 'L' : high ? 'H' : energy < kSilentRms ? '.' : '?');
  }
  return out;
}

// The order of the tones heard: each state that lasted at least `min`
// windows, silences left out (their length depends on the output's latency).
std::string Shape(const std::string &tones, size_t min = 10) {
  std::string out;
  for (size_t i = 0; i < tones.size();) {
    size_t j = i;
    while (j < tones.size() && tones[j] == tones[i]) ++j;
    if (j - i >= min && tones[i] != '.' && (out.empty() || out.back() != tones[i]))
      out.push_back(tones[i]);
    i = j;
  }
  return out;
}

bool EndsSilent(const std::string &tones, size_t windows) {
  return tones.size() >= windows &&
         tones.find_first_not_of('.', tones.size() - windows) == std::string::npos;
}

class TwoPortTest : public SoundPlayTest {
 protected:
  void SetUp() override {
    SoundPlayTest::SetUp();
    low_ = std::make_unique<RecordingFile>(ToneRecording(AudioCodec::Pcm, 10000, kLowHz));
    high_ = std::make_unique<RecordingFile>(ToneRecording(AudioCodec::Pcm, 10000, kTestToneHz));
    OpenAndPlay(kPort, *low_);
    OpenAndPlay(kOtherPort, *high_);
  }
  std::unique_ptr<RecordingFile> low_, high_;
};

TEST_F(TwoPortTest, PlaySoundOnASecondPortSilencesTheFirst) {
  ASSERT_EQ(TAVRO_MP4Play_PlaySound(kPort), 1);
  Wait(1800);
  ASSERT_EQ(TAVRO_MP4Play_PlaySound(kOtherPort), 1);
  EXPECT_FALSE(Port(kPort).hSoundThread.running());
  EXPECT_EQ(Port(kPort).bSoundStop.load(), 1);
  EXPECT_EQ(Library().nSyncPort.load(), static_cast<int32_t>(kOtherPort));
  Wait(1800);
  const std::string tones = Tones(Finish());
  EXPECT_EQ(Shape(tones), "LH") << tones;
  EXPECT_EQ(tones.find('B'), std::string::npos) << "both heard at once: " << tones;
}

TEST_F(TwoPortTest, SharedSoundMixesBothUntilEachIsStopped) {
  ASSERT_EQ(TAVRO_MP4Play_PlaySoundShare(kPort), 1);
  ASSERT_EQ(TAVRO_MP4Play_PlaySoundShare(kOtherPort), 1);
  EXPECT_EQ(Library().nSyncPort.load(), static_cast<int32_t>(kOtherPort));
  Wait(2000);
  ASSERT_EQ(TAVRO_MP4Play_StopSoundShare(kPort), 1);
  EXPECT_FALSE(Port(kPort).hSoundThread.running());
  EXPECT_TRUE(Port(kOtherPort).hSoundThread.running());
  Wait(1200);
  ASSERT_EQ(TAVRO_MP4Play_StopSound(), 1);
  EXPECT_FALSE(Port(kOtherPort).hSoundThread.running());
  Wait(800);
  const std::string tones = Tones(Finish());
  EXPECT_EQ(Shape(tones), "BH") << tones;
  EXPECT_TRUE(EndsSilent(tones, 10)) << "sound went on after StopSound: " << tones;
}

TEST_F(TwoPortTest, StopOfAPortEndsItsSoundThread) {
  ASSERT_EQ(TAVRO_MP4Play_PlaySoundShare(kPort), 1);
  ASSERT_EQ(TAVRO_MP4Play_PlaySoundShare(kOtherPort), 1);
  Wait(1500);
  ASSERT_EQ(TAVRO_MP4Play_Stop(kPort), 1);
  EXPECT_FALSE(Port(kPort).hSoundThread.running());
  EXPECT_EQ(Port(kPort).audioHead.get().nSecond, 0u) << "the ended thread leaves its header clear";
  EXPECT_TRUE(Port(kOtherPort).hSoundThread.running());
  Wait(1200);
  const std::string tones = Tones(Finish());
  EXPECT_EQ(Shape(tones), "BH") << tones;
}

TEST_F(TwoPortTest, PlaySoundTwiceRestartsTheThreadWithAClearHeader) {
  ASSERT_EQ(TAVRO_MP4Play_PlaySound(kPort), 1);
  ASSERT_TRUE(WaitFor([] { return AudioStamp(kPort) != 0; }, 2000));
  ASSERT_EQ(TAVRO_MP4Play_PlaySound(kPort), 1);
  EXPECT_TRUE(Port(kPort).hSoundThread.running());
  // The new thread goes on from the reader's audio position.
  EXPECT_TRUE(WaitFor([] { return AudioStamp(kPort) != 0; }, 2000));
}

// ---- input the thread must survive ---------------------------------------------

TEST_F(SoundPlayTest, SoundExportsOnAPortWithNothingOpen) {
  Use(kPort);
  EXPECT_EQ(TAVRO_MP4Play_PlaySound(kPort), 1);
  EXPECT_FALSE(Port(kPort).hSoundThread.running()) << "a port without sound started a thread";
  EXPECT_EQ(TAVRO_MP4Play_PlaySoundShare(kPort), 1);
  EXPECT_FALSE(Port(kPort).hSoundThread.running());
  EXPECT_EQ(TAVRO_MP4Play_StopSoundShare(kPort), 1);
  EXPECT_EQ(TAVRO_MP4Play_StopSound(), 1);
  EXPECT_EQ(TAVRO_MP4Play_SetVolume(kPort, 1000), 0) << "no buffer";
  EXPECT_EQ(TAVRO_MP4Play_GetVolume(kPort), 0);
}

TEST_F(SoundPlayTest, RecordingWithoutSoundStartsNoThread) {
  RecordingFile file(ToneRecording(AudioCodec::None, 2000, kTestToneHz, kStreamVideo));
  OpenAndPlay(kPort, file);
  EXPECT_EQ(TAVRO_MP4Play_PlaySound(kPort), 1);
  EXPECT_FALSE(Port(kPort).hSoundThread.running());
}

// Without a window nothing is played, so nothing paces the thread: it runs
// through the recording's frames and then waits for more.
TEST_F(SoundPlayTest, PortWithoutWindowTakesEveryFrameAndPlaysNothing) {
  const writer::SynthOptions o = ToneRecording(AudioCodec::G711U, 3000);
  RecordingFile file(o);
  ASSERT_EQ(TAVRO_MP4Play_OpenFile(kPort, file.c_str()), 1);
  Use(kPort);
  ASSERT_EQ(TAVRO_MP4Play_PlaySound(kPort), 1);
  const uint32_t last = o.start_second * 1000 + 3000 - 40;
  EXPECT_TRUE(WaitFor([&] { return AudioStamp(kPort) == last; }, 3000))
      << "last taken " << AudioStamp(kPort);
  EXPECT_EQ(Port(kPort).sound.m_bCreated.load(), 0);
  ASSERT_EQ(TAVRO_MP4Play_StopSoundShare(kPort), 1);
  EXPECT_EQ(AudioStamp(kPort), 0u);
  EXPECT_TRUE(AllSilent(Finish(), 0, ~size_t{0}));
}

class NoDeviceTest : public SoundPlayTest {
 protected:
  bool UsesCapture() const override { return false; }
  void SetUp() override {
    SoundPlayTest::SetUp();
    UseNoAudioDevice();
  }
};

// The silent output stands in for a missing device and paces the thread
// exactly as a real one would.
TEST_F(NoDeviceTest, SilentOutputPacesTheThreadAtTheSoundsRate) {
  const writer::SynthOptions o = ToneRecording(AudioCodec::Pcm, 10000);
  RecordingFile file(o);
  OpenAndPlay(kPort, file);
  ASSERT_STREQ(SharedSoundDevice()->OutputName(), "silent");
  ASSERT_EQ(TAVRO_MP4Play_PlaySound(kPort), 1);
  ASSERT_TRUE(WaitFor([] { return AudioStamp(kPort) != 0; }, 2000));
  const uint32_t first = AudioStamp(kPort);
  const uint64_t t0 = platform::Clock::now_ms();
  Wait(2000);
  const uint32_t taken_ms = AudioStamp(kPort) - first;
  const uint64_t elapsed = platform::Clock::now_ms() - t0;
  // At most the elapsed time plus ten queued blocks; a loaded machine may
  // run late, never ahead.
  EXPECT_LE(taken_ms, elapsed + 10 * 40 + 40);
  EXPECT_GE(taken_ms, elapsed / 3);
  EXPECT_EQ(TAVRO_MP4Play_SetVolume(kPort, 65535), 1);
  EXPECT_EQ(TAVRO_MP4Play_GetVolume(kPort), 65535);
}

// Audio frames the thread cannot play: codec codes it does not know decode
// to silence, and a frame longer than the payload area is never handed over.
// The good frames around them play, and the bad payload (plain bytes, loud
// if taken for PCM) is never heard.
struct BadAudio {
  const char *name;
  uint8_t code;
  uint32_t length;
  bool silent_blocks;  // each bad frame leaves 40 ms of silence
};
void PrintTo(const BadAudio &b, std::ostream *os) { *os << b.name; }

class BadAudioTest : public SoundPlayTest, public ::testing::WithParamInterface<BadAudio> {};

TEST_P(BadAudioTest, ThreadGoesOnAndPlaysOnlyWhatItCanDecode) {
  const BadAudio c = GetParam();
  // Every fifth sound frame of a 1 kHz PCM recording is the bad one.
  writer::RecordingWriter out;
  out.write_sys_head(kStreamVideoAudio);
  int audio = 0;
  for (const writer::Frame &f : filetest::SynthFrames(ToneRecording(AudioCodec::Pcm, 4000))) {
    if (f.head.nFrameType != kFrameTypeAudio || audio++ % 5 != 0) {
      out.write_frame(f.head, f.payload);
      continue;
    }
    FrameHead h = f.head;
    h.wWidth = c.code;
    h.nLength = c.length;
    out.write_frame(h, filetest::PlainPayload(c.length, h.nFrameNum));
  }
  WrittenRecording path(out);
  ASSERT_EQ(TAVRO_MP4Play_OpenFile(kPort, path.c_str()), 1);
  Use(kPort);
  ASSERT_EQ(TAVRO_MP4Play_Play(kPort, Window()), 1);
  ASSERT_EQ(TAVRO_MP4Play_PlaySound(kPort), 1);
  Wait(2500);
  EXPECT_TRUE(Port(kPort).hSoundThread.running());
  const std::vector<int16_t> s = Finish();

  const size_t start = FirstLoudWindow(s, kToneRms / 4);
  ASSERT_NE(start, std::string::npos);
  const size_t end = std::min(s.size(), start + 8000);
  ASSERT_GT(end, start + 4000);
  size_t tone_windows = 0;
  double loudest = 0;
  for (size_t w = start; w + kWindowSamples <= end; w += kWindowSamples) {
    const double r = Rms(s, w, kWindowSamples);
    loudest = std::max(loudest, r);
    if (std::abs(r - kToneRms) < kToneRms * 0.02) ++tone_windows;
  }
  EXPECT_LE(loudest, kToneRms * 1.1) << "the bad payload was played";
  EXPECT_GE(tone_windows, 8u);
  // 40 ms of silence is a run of 320 zeros; the tone's own zeros stand alone.
  size_t silences = 0;
  for (const test::Run &r : Runs(std::vector<int16_t>(s.begin() + start, s.begin() + end)))
    if (r.value == 0 && r.length >= 300) ++silences;
  if (c.silent_blocks)
    EXPECT_GE(silences, 3u) << "frames of an unknown code were not silent";
  else
    EXPECT_LE(silences, 2u);
}

INSTANTIATE_TEST_SUITE_P(Frames, BadAudioTest,
                         ::testing::Values(BadAudio{"code_77", 77, 320, true},
                                           BadAudio{"code_0", 0, 320, true},
                                           BadAudio{"code_ff", 0xFF, 320, true},
                                           BadAudio{"longer_than_payload_area", 9, 700, false}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavro::test

// Ports playing sound through the public exports, heard through SDL's disk
// driver: recordings with a tone made by the recording writer, windows on
// the private X server, and the measures the tests take of what reached
// the output (level, tone share, frequency).
#pragma once

#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/sound.h"
#include "audio/sound_test_env.h"
#include "engine/play_port.h"
#include "file/recording_fixture.h"
#include "platform/kernel.h"
#include "support/x_server_test.h"
#include "tavro_mp4play.h"
#include "writer/synthetic_recording.h"

namespace tavro::test {

inline constexpr double kTestToneHz = 1000.0;
inline constexpr int kTestToneAmplitude = 8000;
inline constexpr size_t kWindowSamples = 320;  // 40 ms

// A recording of small pictures and a tone.
inline writer::SynthOptions ToneRecording(writer::AudioCodec codec, uint32_t duration_ms,
                                          double hz = kTestToneHz,
                                          uint32_t stream_type = kStreamVideoAudio) {
  writer::SynthOptions o = filetest::SmallSynth(0, stream_type);  // timed, not counted
  o.duration_ms = duration_ms;
  o.audio = codec;
  o.tone_hz = hz;
  o.tone_amplitude = kTestToneAmplitude;
  return o;
}

struct RecordingFile : filetest::TempFile {
  explicit RecordingFile(const writer::SynthOptions &o) : filetest::TempFile("sound") {
    std::string error;
    ok = writer::SynthesizeRecordingFile(o, str(), &error);
    EXPECT_TRUE(ok) << error;
  }
  bool ok = false;
};

// A recording laid out frame by frame with the writer, saved to a file.
struct WrittenRecording : filetest::TempFile {
  explicit WrittenRecording(const writer::RecordingWriter &out) : filetest::TempFile("sound") {
    std::ofstream os(path, std::ios::binary);
    os.write(reinterpret_cast<const char *>(out.bytes().data()),
             static_cast<std::streamsize>(out.bytes().size()));
    EXPECT_TRUE(os.good()) << str();
  }
};

// ---- measures of captured sound --------------------------------------------

inline double Rms(const std::vector<int16_t> &s, size_t from, size_t n) {
  double sum = 0;
  for (size_t i = from; i < from + n && i < s.size(); ++i) sum += double(s[i]) * s[i];
  return n ? std::sqrt(sum / double(n)) : 0.0;
}

// The share of a window's energy at one frequency (Goertzel); 1 for a pure
// tone whose cycles fit the window.
inline double ToneShare(const std::vector<int16_t> &s, size_t from, size_t n, double hz) {
  const double w = 2 * M_PI * hz / 8000.0;
  double s1 = 0, s2 = 0, energy = 0;
  for (size_t i = from; i < from + n; ++i) {
    const double x = s[i];
    energy += x * x;
    const double s0 = x + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  if (energy <= 0) return 0;
  const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
  return power * 2 / (double(n) * energy);
}

// Frequency from the rising zero crossings of [from, from + n).
inline double ZeroCrossingHz(const std::vector<int16_t> &s, size_t from, size_t n) {
  size_t first = 0, last = 0, count = 0;
  for (size_t i = from + 1; i < from + n; ++i)
    if (s[i - 1] < 0 && s[i] >= 0) {
      if (count == 0) first = i;
      last = i;
      ++count;
    }
  if (count < 2) return 0;
  return double(count - 1) * 8000.0 / double(last - first);
}

// How many of `windows` 40 ms windows from `from` hold the tone: its
// frequency (within 1 %), its level (within `tolerance`, relative) and at
// least `min_share` of the window's energy. A loaded machine may let the
// output run dry for a block now and then; the tests count good windows
// instead of asking every window to be good.
inline size_t ToneWindows(const std::vector<int16_t> &s, size_t from, size_t windows, double hz,
                          double rms, double tolerance, double min_share) {
  size_t good = 0;
  for (size_t k = 0; k < windows; ++k) {
    const size_t w = from + k * kWindowSamples;
    if (w + kWindowSamples > s.size()) break;
    if (std::abs(Rms(s, w, kWindowSamples) - rms) <= rms * tolerance &&
        std::abs(ZeroCrossingHz(s, w, kWindowSamples) - hz) <= hz * 0.01 &&
        ToneShare(s, w, kWindowSamples, hz) >= min_share)
      ++good;
  }
  return good;
}

// First sample of the first window louder than `level` (RMS); npos if none.
inline size_t FirstLoudWindow(const std::vector<int16_t> &s, double level, size_t from = 0) {
  for (size_t i = from; i + kWindowSamples <= s.size(); i += kWindowSamples)
    if (Rms(s, i, kWindowSamples) > level) return i;
  return std::string::npos;
}

inline bool AllSilent(const std::vector<int16_t> &s, size_t from, size_t to) {
  for (size_t i = from; i < to && i < s.size(); ++i)
    if (s[i] != 0) return false;
  return true;
}

// ---- the fixture -------------------------------------------------------------

class SoundPlayTest : public XServerTest {
 protected:
  void SetUp() override {
    XServerTest::SetUp();
    if (UsesCapture()) capture_ = std::make_unique<DiskCapture>();
    TAVRO_MP4Play_AutoSync(0);
  }
  void TearDown() override {
    Finish();
    TAVRO_MP4Play_AutoSync(0);
    for (uint32_t w : windows_) x().DestroyWindow(w);
    XServerTest::TearDown();
  }
  virtual bool UsesCapture() const { return true; }

  uint32_t Window() {
    const uint32_t w = x().CreateWindow(0, 0, 176, 144);
    EXPECT_NE(w, 0u);
    windows_.push_back(w);
    return w;
  }

  // Opens the file on the port and plays it in a new window.
  void OpenAndPlay(uint32_t port, const RecordingFile &file) {
    ASSERT_TRUE(file.ok);
    ASSERT_EQ(TAVRO_MP4Play_OpenFile(port, file.c_str()), 1);
    used_.push_back(port);
    ASSERT_EQ(TAVRO_MP4Play_Play(port, Window()), 1);
  }
  void Use(uint32_t port) { used_.push_back(port); }

  // Stops every port used, closes every sound buffer and the device (which
  // closes the capture file) and returns what was played.
  std::vector<int16_t> Finish() {
    if (finished_) return captured_;
    finished_ = true;
    TAVRO_MP4Play_StopSound();
    for (uint32_t p : used_) {
      TAVRO_MP4Play_Stop(p);
      TAVRO_MP4Play_CloseFile(p);
      TAVRO_MP4Play_CloseStream(p);
      TAVRO_MP4Play_SetDecCallBack(p, nullptr);
      TAVRO_MP4Play_SetStreamOpenMode(p, -1);
      Port(p).hWnd = 0;
    }
    for (uint32_t p = 0; p < kMaxPorts; ++p) Port(p).sound.Close();
    ReleaseSharedSoundDevice();
    if (capture_) captured_ = capture_->Read();
    return captured_;
  }

  static void Wait(uint32_t ms) { platform::sleep_ms(ms); }

  // Waits up to timeout_ms for cond; its last answer.
  template <typename Cond>
  static bool WaitFor(Cond cond, uint32_t timeout_ms) {
    const uint64_t end = platform::Clock::now_ms() + timeout_ms;
    while (!cond()) {
      if (platform::Clock::now_ms() > end) return cond();
      platform::sleep_ms(5);
    }
    return true;
  }

  static uint32_t AudioStamp(uint32_t port) { return FrameStampMs(Port(port).audioHead.get()); }

  std::unique_ptr<DiskCapture> capture_;
  std::vector<uint32_t> windows_;
  std::vector<uint32_t> used_;
  std::vector<int16_t> captured_;
  bool finished_ = false;
};

}  // namespace tavro::test

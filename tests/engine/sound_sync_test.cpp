// Picture and sound in step: with automatic synchronisation on, the picture
// on screen and the sound being heard carry nearly the same time stamp; the
// same for the member playing sound in a group of ports played in step,
// where the sound keeps the group's clock instead.
//
// The recording's sound is PCM whose every 40 ms block holds one constant
// value naming the block, so each captured sample tells which block, and
// where in it, is heard. When a sample was heard follows from the capture
// file's growth, watched against the clock while it plays; when a picture
// was shown, from the display callback.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/sound_play_fixture.h"

namespace tavro::test {
namespace {

constexpr uint32_t kPort = 33;
constexpr uint32_t kDurationMs = 22000;
constexpr uint32_t kWatchMs = 21000;
constexpr int16_t kFirstMarker = 1000;
constexpr int16_t kMarkerStep = 50;

int16_t Marker(uint32_t block) { return int16_t(kFirstMarker + kMarkerStep * block); }

struct Shown {
  uint64_t at_us;
  uint32_t stamp_ms;
};
std::mutex g_mutex;
std::vector<Shown> g_shown;

void TAVRO_CALL OnDisplay(int32_t port, uint8_t *, int32_t, int32_t, int32_t, int32_t, int32_t,
                          int32_t) {
  const uint32_t stamp = FrameStampMs(Port(static_cast<uint32_t>(port)).videoHead.get());
  std::lock_guard<std::mutex> lock(g_mutex);
  g_shown.push_back({platform::Clock::now_us(), stamp});
}

// A moment the capture file was seen to have grown to `samples`.
struct Growth {
  uint64_t at_us;
  size_t samples;
};

constexpr uint32_t kOtherMember = 34;
constexpr int32_t kGroup = 7;

class SoundSyncTest : public SoundPlayTest, public testing::WithParamInterface<bool> {
 protected:
  void TearDown() override {
    for (uint32_t p : {kPort, kOtherMember}) TAVRO_MP4Play_SetSyncGroup(p, 0);
    SoundPlayTest::TearDown();
  }
};

TEST_P(SoundSyncTest, PictureOnScreenAndSoundHeardStayWithinTheBand) {
  const bool grouped = GetParam();
  const writer::SynthOptions o = ToneRecording(writer::AudioCodec::Pcm, kDurationMs);
  writer::RecordingWriter out;
  out.write_sys_head(kStreamVideoAudio);
  uint32_t blocks = 0;
  for (writer::Frame f : filetest::SynthFrames(o)) {
    if (f.head.nFrameType == kFrameTypeAudio) {
      const int16_t v = Marker(blocks++);
      for (size_t i = 0; i + 1 < f.payload.size(); i += 2) {
        f.payload[i] = uint8_t(v & 0xFF);
        f.payload[i + 1] = uint8_t((v >> 8) & 0xFF);
      }
    }
    out.write_frame(f.head, f.payload);
  }
  ASSERT_LT(kFirstMarker + kMarkerStep * blocks, 32767);
  WrittenRecording path(out);
  const uint32_t start_ms = o.start_second * 1000;  // wraps, as stamps do

  ASSERT_EQ(TAVRO_MP4Play_OpenFile(kPort, path.c_str()), 1);
  Use(kPort);
  // In a group, with a second member of pictures alone that starts 1 s
  // earlier: the clock starts there and the sound member waits for it.
  writer::RecordingWriter other_out;
  writer::SynthOptions other = filetest::SmallSynth(0, kStreamVideo);
  other.duration_ms = kDurationMs;
  other.start_second = o.start_second - 1;
  other_out.write_sys_head(kStreamVideo);
  for (const writer::Frame &f : filetest::SynthFrames(other))
    other_out.write_frame(f.head, f.payload);
  WrittenRecording other_path(other_out);
  if (grouped) {
    ASSERT_EQ(TAVRO_MP4Play_SetSyncGroup(kPort, kGroup), 1);
    ASSERT_EQ(TAVRO_MP4Play_SetSyncGroup(kOtherMember, kGroup), 1);
    ASSERT_EQ(TAVRO_MP4Play_OpenFile(kOtherMember, other_path.c_str()), 1);
    Use(kOtherMember);
    ASSERT_EQ(TAVRO_MP4Play_Play(kOtherMember, Window()), 1);
  }
  ASSERT_EQ(TAVRO_MP4Play_SetDisplayCallBack(kPort, OnDisplay), 1);
  ASSERT_EQ(TAVRO_MP4Play_AutoSync(1), 1);
  ASSERT_EQ(TAVRO_MP4Play_Play(kPort, Window()), 1);
  ASSERT_EQ(TAVRO_MP4Play_PlaySound(kPort), 1);

  std::vector<Growth> growth;
  const uint64_t end = platform::Clock::now_ms() + kWatchMs;
  while (platform::Clock::now_ms() < end) {
    struct stat st {};
    if (stat(capture_->path().c_str(), &st) == 0) {
      const size_t samples = size_t(st.st_size) / 2;
      if (growth.empty() || growth.back().samples != samples)
        growth.push_back({platform::Clock::now_us(), samples});
    }
    platform::sleep_ms(2);
  }
  TAVRO_MP4Play_SetDisplayCallBack(kPort, nullptr);
  const std::vector<int16_t> s = Finish();
  ASSERT_GT(growth.size(), 20u);

  // Sample heard at a moment: from the next growth seen, back at the
  // output's rate.
  auto heard_at = [&](uint64_t at_us, size_t *sample) {
    const auto g = std::find_if(growth.begin(), growth.end(),
                                [&](const Growth &x) { return x.at_us >= at_us; });
    if (g == growth.end() || g == growth.begin()) return false;
    const double back = double(g->at_us - at_us) * 8000.0 / 1e6;
    if (double(g->samples) <= back) return false;
    *sample = size_t(double(g->samples) - back);
    return *sample < s.size();
  };
  // Time stamp (ms after the recording's start) of the sound in a sample.
  auto sound_stamp = [&](size_t n, double *ms) {
    const int16_t v = s[n];
    if (v < kFirstMarker || (v - kFirstMarker) % kMarkerStep != 0) return false;
    size_t first = n;
    while (first > 0 && s[first - 1] == v) --first;
    *ms = double(v - kFirstMarker) / kMarkerStep * 40.0 + double(n - first) / 8.0;
    return true;
  };

  size_t first_heard = 0;
  while (first_heard < s.size() && s[first_heard] == 0) ++first_heard;
  ASSERT_LT(first_heard, s.size()) << "nothing was heard";
  uint64_t first_heard_us = 0;
  for (const Growth &g : growth)
    if (g.samples > first_heard) {
      first_heard_us = g.at_us - uint64_t(double(g.samples - first_heard) * 1e6 / 8000.0);
      break;
    }

  std::vector<double> offsets;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const Shown &p : g_shown) {
      if (p.at_us < first_heard_us + 1000000) continue;
      size_t n = 0;
      double heard_ms = 0;
      if (!heard_at(p.at_us, &n) || !sound_stamp(n, &heard_ms)) continue;
      offsets.push_back(double(p.stamp_ms - start_ms) - heard_ms);
    }
  }
  ASSERT_GT(offsets.size(), 300u) << "too few pictures shown while sound was heard";
  double sum = 0, sum2 = 0;
  for (double d : offsets) {
    sum += d;
    sum2 += d * d;
  }
  const double mean = sum / double(offsets.size());
  const double sd = std::sqrt(std::max(0.0, sum2 / double(offsets.size()) - mean * mean));
  const auto [lo, hi] = std::minmax_element(offsets.begin(), offsets.end());
  RecordProperty("offset_mean_ms", std::to_string(mean));
  RecordProperty("offset_sd_ms", std::to_string(sd));
  RecordProperty("offset_min_ms", std::to_string(*lo));
  RecordProperty("offset_max_ms", std::to_string(*hi));
  std::printf("picture minus sound heard over %zu pictures: mean %.1f ms, sd %.1f, min %.1f, max %.1f\n",
              offsets.size(), mean, sd, *lo, *hi);
  // The loop corrects only once the difference has left the band, by 10 ms
  // a frame, and the picture runs a little slow, so it is held at the
  // band's lower edge; the measure itself is good to about an output
  // period. A machine under heavy load (the whole suite and a sanitizer
  // build beside) may starve the output or the picture for a moment, so the
  // bound holds for 95 % of the pictures.
  constexpr double kBound = 200 + 10 + 40;
  const size_t inside = size_t(std::count_if(offsets.begin(), offsets.end(), [&](double d) {
    return d >= -kBound && d <= kBound;
  }));
  EXPECT_GE(double(inside), 0.95 * double(offsets.size()))
      << offsets.size() - inside << " pictures outside +-" << kBound << " ms";
}

INSTANTIATE_TEST_SUITE_P(Play, SoundSyncTest, testing::Values(false, true),
                         [](const auto &info) { return info.param ? "InAGroup" : "Alone"; });

}  // namespace
}  // namespace tavro::test

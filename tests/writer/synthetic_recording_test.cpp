/*
 * Checks synthesized recordings by taking them apart again with separate tools. WalkFrames splits
 * the bytes into frames, NalTypes lists the units inside a video payload, RecordingScanner
 * measures requested damage, and ffmpeg decodes the video. Tests start from the options in Small()
 * and change only what they need, so their expected counts depend on its 2 seconds at 25 pictures
 * a second. Sound comes in 40 ms frames of 640 bytes, which gives 50 video and 50 audio frames
 * unless a test changes something.
 */
#include "writer/synthetic_recording.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "recording_walk.h"
#include "support/temp_file.h"
#include "writer/recording_scanner.h"
#include "writer/test_tone.h"

namespace tavro::writer {
namespace {

using test::NalTypes;
using test::WalkedFrame;
using test::WalkFrames;

// Small pictures keep encoding quick. Fields not set here keep the SynthOptions defaults, so a
// changed default can shift the counts expected below.
SynthOptions Small() {
  SynthOptions o;
  o.width = 176;
  o.height = 144;
  o.duration_ms = 2000;
  return o;
}

// The seconds are widened before multiplying, since 4295 s in microseconds already exceeds 32
// bits. A wrap of nSecond back to 0 would make this value drop; StartTimeCarryWrapsTheSeconds
// covers that case without it.
uint64_t StampUs(const FrameHead &h) { return static_cast<uint64_t>(h.nSecond) * 1000000 + h.nMicrosecond; }

// One set of options with the number of video, key and audio frames it must yield. Key frames are
// counted in video as well.
struct LayoutCase {
  const char *name;
  SynthOptions options;
  uint32_t video, key, audio;
};

// Applies tweak to a fresh Small(), so cases cannot affect each other. The lambdas passed in must
// capture nothing, or they would not convert to a plain function pointer.
LayoutCase Case(const char *name, uint32_t video, uint32_t key, uint32_t audio, void (*tweak)(SynthOptions &)) {
  SynthOptions o = Small();
  tweak(o);
  return {name, o, video, key, audio};
}

// GoogleTest finds this overload by argument lookup and prints the case name on failure instead of
// the raw bytes of the struct.
void PrintTo(const LayoutCase &c, std::ostream *os) { *os << c.name; }

class SyntheticLayout : public ::testing::TestWithParam<LayoutCase> {};

// Every property a reader relies on, checked frame by frame.
TEST_P(SyntheticLayout, FramesFollowTheRecorderLayout) {
  const LayoutCase &c = GetParam();
  const SynthOptions &o = c.options;
  std::string error;
  const std::vector<uint8_t> bytes = SynthesizeRecording(o, &error);
  ASSERT_FALSE(bytes.empty()) << error;

  SysHead sys{};
  std::memcpy(&sys, bytes.data(), sizeof sys);
  EXPECT_EQ(sys.nStartCode, kSysHeadStartCode);
  EXPECT_EQ(sys.nStreamType, o.stream_type);

  const std::vector<WalkedFrame> frames = WalkFrames(bytes);
  // WalkFrames stops quietly at the first place that does not parse, so a malformed frame would
  // merely shorten the list. Adding up the sizes of what it returned and comparing with the total
  // exposes that.
  uint64_t walked = kSysHeadSize;
  for (const WalkedFrame &f : frames) walked += kFrameHeadSize + f.payload.size();
  EXPECT_EQ(walked, bytes.size()) << "bytes after the last whole frame";

  const uint64_t start_us = static_cast<uint64_t>(o.start_second) * 1000000 + o.start_microsecond;
  uint32_t video = 0, key = 0, audio = 0;
  // Audio frames carry the number of the latest video frame. Starting from first_frame_num also
  // gives the expected value for an audio-only recording, where no video frame ever updates it.
  uint32_t last_video_num = o.first_frame_num;
  uint64_t last_stamp = 0;
  for (size_t n = 0; n < frames.size(); ++n) {
    const FrameHead &h = frames[n].head;
    SCOPED_TRACE("frame " + std::to_string(n));
    // Equal stamps are allowed: at 25 fps a picture and a sound frame fall on the same 40 ms mark.
    EXPECT_GE(StampUs(h), last_stamp) << "frames out of time order";
    last_stamp = StampUs(h);
    EXPECT_LT(h.nMicrosecond, 1000000u);
    EXPECT_EQ(h.nLength, frames[n].payload.size());
    EXPECT_EQ(h.nReserved1, 0u);
    EXPECT_EQ(h.nReserved2, 0u);
    if (IsAudioFrame(h)) {
      EXPECT_EQ(StampUs(h), start_us + 40000ull * audio);
      EXPECT_EQ(AudioCodecCode(h), 9);
      EXPECT_EQ(h.nLength, 640u);
      EXPECT_EQ(h.nFrameNum, last_video_num);
      ++audio;
      continue;
    }
    // The sum wraps at 32 bits: from 0xFFFFFFF0, the picture with index 16 has number 0.
    EXPECT_EQ(h.nFrameNum, o.first_frame_num + video);
    // The stamp comes from the picture index, multiplied before dividing, so rounding does not
    // build up. At 7 fps picture 1 is at 142857 us and picture 7 at exactly 1000000, where adding
    // 142857 seven times would give 999999.
    EXPECT_EQ(StampUs(h), start_us + video * 1000000ull / o.fps);
    const std::vector<int> nals = NalTypes(frames[n].payload);
    ASSERT_FALSE(nals.empty());
    if (video % o.gop == 0) {
      EXPECT_EQ(h.nFrameType, kFrameTypeKey);
      EXPECT_EQ(h.wWidth, o.width);
      EXPECT_EQ(h.wHeight, o.height);
      // SPS, then PPS, then the IDR slice, so decoding can start here.
      const auto sps = std::find(nals.begin(), nals.end(), 7);
      const auto pps = std::find(nals.begin(), nals.end(), 8);
      const auto idr = std::find(nals.begin(), nals.end(), 5);
      // With idr known to be a real element, the two comparisons below also prove that the SPS and
      // PPS exist, because a failed find returns end(), which lies after idr.
      ASSERT_NE(idr, nals.end());
      EXPECT_LT(sps, pps);
      EXPECT_LT(pps, idr);
      ++key;
    } else {
      EXPECT_EQ(h.nFrameType, 0u);
      EXPECT_EQ(std::count(nals.begin(), nals.end(), 5), 0);
      EXPECT_EQ(std::count(nals.begin(), nals.end(), 1), 1) << "one slice a picture";
    }
    last_video_num = h.nFrameNum;
    ++video;
  }
  EXPECT_EQ(video, c.video);
  EXPECT_EQ(key, c.key);
  EXPECT_EQ(audio, c.audio);
  if (!frames.empty() && o.stream_type != kStreamAudio) {
    EXPECT_TRUE(IsKeyFrame(frames.front().head)) << "a recording starts with a key frame";
  }
}

// Key frames sit at multiples of gop: 60 pictures with gop 7 have them at 0, 7, ... 56, which
// makes 9. A nonzero frames takes precedence over duration_ms: 10 pictures at 25 fps last 400 ms
// and so come with 10 sound frames. Case names become part of the test names, so they must be
// unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Options, SyntheticLayout,
    ::testing::Values(
        Case("defaults_small", 50, 2, 50, [](SynthOptions &) {}),
        Case("video_only", 50, 2, 0, [](SynthOptions &o) { o.stream_type = kStreamVideo; }),
        Case("audio_only", 0, 0, 50, [](SynthOptions &o) { o.stream_type = kStreamAudio; }),
        Case("no_audio", 50, 2, 0, [](SynthOptions &o) { o.audio = AudioCodec::None; }),
        Case("gop_7_fps_30", 60, 9, 50, [](SynthOptions &o) { o.fps = 30; o.gop = 7; }),
        Case("fps_7_stamps_uneven", 14, 1, 50, [](SynthOptions &o) { o.fps = 7; }),
        Case("frame_count", 10, 4, 10, [](SynthOptions &o) { o.frames = 10; o.gop = 3; }),
        Case("every_frame_key", 5, 5, 5, [](SynthOptions &o) { o.frames = 5; o.gop = 1; }),
        // Microseconds carry into seconds; frame numbers wrap at 32 bits.
        Case("start_time_carries", 25, 1, 25,
             [](SynthOptions &o) {
               // Picture 1 falls 40 ms after 1000 s + 999999 us, so its stamp must read 1001 s and
               // 39999 us.
               o.duration_ms = 1000;
               o.start_second = 1000;
               o.start_microsecond = 999999;
               o.first_frame_num = 0xFFFFFFF0u;
             }),
        Case("first_frame_number", 50, 2, 50, [](SynthOptions &o) { o.first_frame_num = 1234; })),
    [](const ::testing::TestParamInfo<LayoutCase> &info) { return std::string(info.param.name); });

TEST(SyntheticRecording, StartTimeCarryWrapsTheSeconds) {
  SynthOptions o = Small();
  o.frames = 2;
  o.start_second = 0xFFFFFFFFu;
  o.start_microsecond = 999999;
  const std::vector<WalkedFrame> frames = WalkFrames(SynthesizeRecording(o));
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0].head.nSecond, 0xFFFFFFFFu);
  EXPECT_EQ(frames[0].head.nMicrosecond, 999999u);
  EXPECT_EQ(frames[2].head.nSecond, 0u);  // the second video frame, 40 ms on
  EXPECT_EQ(frames[2].head.nMicrosecond, 39999u);
  // The difference must come out as 40 ms even though the later frame has the smaller seconds
  // value.
  EXPECT_EQ(FrameTimeDiff(frames[2].head, frames[0].head), 40u);
}

TEST(SyntheticRecording, SameOptionsGiveTheSameBytes) {
  const std::vector<uint8_t> a = SynthesizeRecording(Small());
  const std::vector<uint8_t> b = SynthesizeRecording(Small());
  // Two failed runs would both return empty vectors and compare equal, so an empty result is ruled
  // out first.
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a, b);
}

TEST(SyntheticRecording, PicturesDiffer) {
  SynthOptions o = Small();
  o.gop = 1;  // every picture coded on its own: equal pictures give equal frames
  o.frames = 4;
  // Without sound, neighbours in the list are both pictures. A sound frame between them would
  // differ anyway and hide a repeated picture.
  o.audio = AudioCodec::None;
  const std::vector<WalkedFrame> frames = WalkFrames(SynthesizeRecording(o));
  ASSERT_EQ(frames.size(), 4u);
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_NE(frames[i].payload, frames[i - 1].payload);
}

TEST(SyntheticRecording, PcmPayloadIsTheToneLittleEndian) {
  SynthOptions o = Small();
  o.stream_type = kStreamAudio;
  // With frames at 0 the length comes from duration_ms: 120 ms makes three 40 ms sound frames.
  o.frames = 0;
  o.duration_ms = 120;
  const std::vector<WalkedFrame> frames = WalkFrames(SynthesizeRecording(o));
  ASSERT_EQ(frames.size(), 3u);
  std::vector<int16_t> tone(3 * kAudioFrameSamples);
  // The reference is drawn in one piece across all three frames, so a tone that restarted or
  // skipped at a frame border would not match.
  DrawTestTone(0, tone);
  int peak = 0;
  for (size_t k = 0; k < frames.size(); ++k) {
    ASSERT_EQ(frames[k].payload.size(), 640u);
    for (int i = 0; i < kAudioFrameSamples; ++i) {
      // Low byte first; the cast restores the sign, so bytes 00 FF become -256.
      const int16_t s = static_cast<int16_t>(frames[k].payload[2 * i] | frames[k].payload[2 * i + 1] << 8);
      ASSERT_EQ(s, tone[k * kAudioFrameSamples + i]) << "frame " << k << " sample " << i;
      peak = std::max(peak, std::abs(static_cast<int>(s)));
    }
  }
  // Silence on both sides would pass the sample comparison, so the tone must also come near its
  // full amplitude.
  EXPECT_GT(peak, kToneAmplitude * 9 / 10);
}

// Each case spoils otherwise valid options, then tries both ways in. SynthesizeRecording must
// return no bytes and fill in error, while a SyntheticRecording object must report !ok() and yield
// no frame when next() is called regardless.
TEST(SyntheticRecording, BadOptionsAreRefused) {
  struct Bad {
    const char *what;
    void (*tweak)(SynthOptions &);
  };
  const Bad cases[] = {
      {"odd width", [](SynthOptions &o) { o.width = 175; }},
      {"zero height", [](SynthOptions &o) { o.height = 0; }},
      {"huge", [](SynthOptions &o) { o.width = 8192; }},
      {"zero fps", [](SynthOptions &o) { o.fps = 0; }},
      {"zero gop", [](SynthOptions &o) { o.gop = 0; }},
      {"nothing to write", [](SynthOptions &o) { o.frames = 0; o.duration_ms = 0; }},
      {"microseconds", [](SynthOptions &o) { o.start_microsecond = 1000000; }},
      {"audio only without audio", [](SynthOptions &o) { o.stream_type = kStreamAudio; o.audio = AudioCodec::None; }},
  };
  for (const Bad &c : cases) {
    SCOPED_TRACE(c.what);
    SynthOptions o = Small();
    c.tweak(o);
    std::string error;
    EXPECT_TRUE(SynthesizeRecording(o, &error).empty());
    EXPECT_FALSE(error.empty());
    SyntheticRecording synth(o);
    EXPECT_FALSE(synth.ok());
    Frame f;
    EXPECT_FALSE(synth.next(f));
  }
}

TEST(SyntheticRecording, FailedFileWriteLeavesNoFile) {
  const tavro::test::TempFile temp("synth_bad", ".rec");
  SynthOptions o = Small();
  o.width = 3;
  std::string error;
  EXPECT_FALSE(SynthesizeRecordingFile(o, temp.str(), &error));
  EXPECT_FALSE(std::filesystem::exists(temp.path));
}

// An outside decoder must see exactly the pictures that were written.
TEST(SyntheticRecording, VideoDecodesWithFfmpegFrameForFrame) {
  SynthOptions o = Small();
  o.gop = 10;
  const std::vector<WalkedFrame> frames = WalkFrames(SynthesizeRecording(o));
  const tavro::test::TempFile es("synth_video", ".h264");
  uint32_t video = 0;
  {
    // Joining the video payloads gives a plain Annex B stream, which ffmpeg can read without
    // knowing the recording format. The inner scope closes the file before ffmpeg opens it.
    std::ofstream out(es.path, std::ios::binary);
    for (const WalkedFrame &f : frames) {
      if (IsAudioFrame(f.head)) continue;
      out.write(reinterpret_cast<const char *>(f.payload.data()), static_cast<std::streamsize>(f.payload.size()));
      ++video;
    }
  }
  ASSERT_EQ(video, 50u);
  // framemd5 prints one line for each decoded picture, after header lines that start with '#'.
  // Error output is merged in so that it appears in the failure message. The test needs ffmpeg on
  // the PATH.
  const std::string command = "ffmpeg -nostdin -v error -f h264 -i '" + es.str() + "' -f framemd5 - 2>&1";
  std::FILE *pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char line[512];
  uint32_t decoded = 0;
  while (std::fgets(line, sizeof line, pipe)) {
    output += line;
    if (line[0] != '#' && line[0] != '\n') ++decoded;
  }
  ASSERT_EQ(pclose(pipe), 0) << output;
  EXPECT_EQ(decoded, video) << output;
}

TEST(SyntheticRecording, WritesTheDamageAskedFor) {
  // A cut of -1 leaves the last frame whole, and 0 keeps its header with no payload. Foreign bytes
  // follow every n-th frame except the last: with 33 they come after frames 33, 66 and 99, so 3
  // runs of 40 bytes.
  struct Case {
    const char *what;
    uint32_t leading, foreign, every;
    int64_t cut;
    uint64_t foreign_runs;  // 2 s at 25 fps with sound: 100 frames
  };
  const Case cases[] = {
      {"sound", 0, 0, 0, -1, 0},
      {"leading", 5, 0, 0, -1, 0},
      {"foreign every 10th", 0, 7, 10, -1, 9},  // none after the last frame
      {"foreign after each", 3, 1, 1, -1, 99},
      {"cut to nothing", 0, 0, 0, 0, 0},
      {"cut and foreign", 2, 40, 33, 100, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SynthOptions o = Small();
    o.leading_bytes = c.leading;
    o.foreign_bytes = c.foreign;
    o.foreign_every = c.every;
    o.cut_last = c.cut;
    const tavro::test::TempFile rec("synth_damage", ".rec");
    std::string error;
    ASSERT_TRUE(SynthesizeRecordingFile(o, rec.str(), &error)) << error;
    RecordingScanner scan(rec.str());
    ASSERT_TRUE(scan.ok()) << scan.error();
    EXPECT_EQ(scan.sys_pos(), c.leading);
    ScannedFrame f;
    uint32_t frames = 0;
    while (scan.next(f, false)) ++frames;
    // The scanner does not return a cut frame, so one of the 100 is missing and is reported
    // through damage() instead.
    EXPECT_EQ(frames, c.cut >= 0 ? 99u : 100u);
    EXPECT_EQ(scan.damage().foreign_runs, c.foreign_runs);
    EXPECT_EQ(scan.damage().foreign_bytes, c.foreign_runs * c.foreign);
    EXPECT_EQ(scan.damage().cut_last, c.cut >= 0);
    if (c.cut >= 0) {
      EXPECT_EQ(scan.damage().cut_present, static_cast<uint64_t>(c.cut));
    }
    // Foreign bytes are never written after the last frame, and a cut frame must not be counted as
    // trailing bytes.
    EXPECT_EQ(scan.damage().trailing_bytes, 0u);
  }
  SynthOptions half = Small();
  half.foreign_bytes = 4;
  EXPECT_FALSE(CheckSynthOptions(half).empty()) << "foreign bytes without an interval";
}

// Start codes begin with two zero bytes, so data without zeros can neither contain nor begin one.
// The exact run and byte counts in WritesTheDamageAskedFor depend on this.
TEST(SyntheticRecording, DamageBytesHoldNoStartCode) {
  const std::vector<uint8_t> d = DamageBytes(1000);
  EXPECT_EQ(std::count(d.begin(), d.end(), 0), 0);
}

}  // namespace
}  // namespace tavro::writer

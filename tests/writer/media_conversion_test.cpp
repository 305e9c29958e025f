/*
 * Converts small generated media files into recordings and checks the result frame by frame:
 * stamps, numbers, key frames, sizes and sound. The fixture makes the sources with the ffmpeg
 * command, and its helper converts one in memory; the bytes are then walked back into frames.
 * Where the pictures matter, the video payloads are joined into a raw H.264 stream and given to
 * FFmpeg to decode. The last tests cover what must be refused and what a failed conversion may
 * leave on disk.
 */
#include "writer/media_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>

#include "picture_hashes.h"
#include "recording_walk.h"
#include "support/run_command.h"
#include "support/temp_file.h"

namespace tavro::writer {
namespace {

using tavro::test::RunCapture;
using tavro::test::TempFile;
using test::PictureHashes;
using test::WalkedFrame;

// Sources made once by the ffmpeg command from its own test generators.
class MediaConversion : public ::testing::Test {
 protected:
  // GoogleTest runs this once for each suite built on the fixture, so ConversionShape makes its
  // own set after or before MediaConversion's; the static members are shared, and the teardown
  // empties them in between.
  static void SetUpTestSuite() {
    both_ = std::make_unique<TempFile>("convert_src", ".mkv");
    silent_ = std::make_unique<TempFile>("convert_silent", ".mkv");
    h264_mp4_ = std::make_unique<TempFile>("convert_h264", ".mp4");
    h264_raw_ = std::make_unique<TempFile>("convert_h264", ".h264");
    bframes_ = std::make_unique<TempFile>("convert_bframes", ".mp4");
    std::string out;
    const std::string video = "-f lavfi -i testsrc2=size=352x288:rate=30:duration=2 ";
    const std::string tone = "-f lavfi -i sine=frequency=1000:sample_rate=44100:duration=2 ";
    // These two hold MPEG-4 video, not H.264, so they have to be encoded anew; the copy test
    // relies on that for its refusal.
    ok_ = RunCapture("ffmpeg -nostdin -v error -y " + video + tone + "-c:v mpeg4 -q:v 5 -c:a pcm_s16le '" +
                         both_->str() + "' 2>&1",
                     out) == 0 &&
          RunCapture("ffmpeg -nostdin -v error -y " + video + "-c:v mpeg4 -q:v 5 '" + silent_->str() + "' 2>&1", out) ==
              0;
    // H.264 without B-frames, in MP4 (parameter sets in the header only) and
    // as a raw stream (parameter sets once, at the start); and one with them.
    const std::string small = "-f lavfi -i testsrc2=size=176x144:rate=25:duration=2 ";
    // The key frame distances fix the counts expected later: 50 pictures with -g 15 have keys at
    // 0, 15, 30 and 45, and with -g 10 at 0, 10, 20, 30 and 40. The first failing command stops
    // the chain and leaves ok_ false.
    ok_ = ok_ &&
          RunCapture("ffmpeg -nostdin -v error -y " + small + tone + "-c:v libx264 -bf 0 -g 15 -c:a aac '" +
                         h264_mp4_->str() + "' 2>&1",
                     out) == 0 &&
          RunCapture("ffmpeg -nostdin -v error -y " + small + "-c:v libx264 -bf 0 -g 10 -f h264 '" + h264_raw_->str() +
                         "' 2>&1",
                     out) == 0 &&
          RunCapture("ffmpeg -nostdin -v error -y " + small + "-c:v libx264 -bf 2 -g 15 '" + bframes_->str() + "' 2>&1",
                     out) == 0;
  }
  static void TearDownTestSuite() {
    both_.reset();
    silent_.reset();
    h264_mp4_.reset();
    h264_raw_.reset();
    bframes_.reset();
  }
  // A fatal failure here keeps the test body from running, so no test works on a source that was
  // not made.
  void SetUp() override { ASSERT_TRUE(ok_) << "the ffmpeg command could not make the sources"; }

  // EXPECT rather than ASSERT, since ASSERT can only be used in a function returning void: after a
  // failure the caller still gets whatever bytes the writer holds, and must check the size before
  // reading them.
  static std::vector<uint8_t> Convert(const std::string &input, const ConvertOptions &o, ConvertResult *r = nullptr) {
    RecordingWriter out;
    std::string error;
    EXPECT_TRUE(ConvertMedia(input, out, o, r, &error)) << error;
    return out.take_bytes();
  }

  static inline std::unique_ptr<TempFile> both_, silent_, h264_mp4_, h264_raw_, bframes_;
  static inline bool ok_ = false;
};

// Widened before the multiplication: 1700000000 s in microseconds is far beyond 32 bits.
uint64_t StampUs(const FrameHead &h) { return static_cast<uint64_t>(h.nSecond) * 1000000 + h.nMicrosecond; }

// One set of options and the layout it must give. The audio count is a lower bound, one more being
// accepted; width and height are compared on key frames alone, so they may be 0 where there is no
// video.
struct Shape {
  const char *name;
  bool silent_source;
  ConvertOptions options;
  uint32_t stream_type, video, key, audio;
  int width, height;
};

// Lets each row state just the options it changes from the defaults. The tweak is a plain function
// pointer, so the lambdas passed in cannot capture anything.
Shape MakeShape(const char *name, bool silent, uint32_t type, uint32_t video, uint32_t key, uint32_t audio, int w,
                int h, void (*tweak)(ConvertOptions &)) {
  ConvertOptions o;
  tweak(o);
  return {name, silent, o, type, video, key, audio, w, h};
}

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages
// instead of the struct's raw bytes.
void PrintTo(const Shape &s, std::ostream *os) { *os << s.name; }

class ConversionShape : public MediaConversion, public ::testing::WithParamInterface<Shape> {};

TEST_P(ConversionShape, GivesARecorderLayout) {
  const Shape &c = GetParam();
  ConvertResult r;
  const std::vector<uint8_t> bytes = Convert((c.silent_source ? silent_ : both_)->str(), c.options, &r);
  ASSERT_GE(bytes.size(), kSysHeadSize);
  SysHead sys{};
  std::memcpy(&sys, bytes.data(), sizeof sys);
  EXPECT_EQ(sys.nStreamType, c.stream_type);
  EXPECT_EQ(r.stream_type, c.stream_type);

  const std::vector<WalkedFrame> frames = test::WalkFrames(bytes);
  uint32_t video = 0, key = 0, audio = 0, last_num = 0;
  uint64_t last_us = 0;
  const uint64_t start = 1700000000ull * 1000000;
  // An option of 0 means not set: the rate is then the source's 30, and key frames come one second
  // apart.
  const int fps = c.options.fps ? c.options.fps : 30;
  const int gop = c.options.gop ? c.options.gop : fps;
  for (const WalkedFrame &f : frames) {
    // Equal stamps are allowed, as the first picture and the first sound frame both stand at the
    // start second.
    EXPECT_GE(StampUs(f.head), last_us);
    last_us = StampUs(f.head);
    if (IsAudioFrame(f.head)) {
      // Sound time follows from the frame's index alone: 640 bytes are 320 samples of 16 bits,
      // which is 40 ms at 8000 Hz.
      EXPECT_EQ(StampUs(f.head), start + 40000ull * audio);
      EXPECT_EQ(f.payload.size(), 640u);
      // Sound does not use up a number but repeats that of the picture before it; with no video it
      // stays 0 throughout.
      EXPECT_EQ(f.head.nFrameNum, last_num);
      ++audio;
      continue;
    }
    // Worked out from the index and rounded down, so rounding never adds up: at 30 fps picture 1
    // is at 33333 us and picture 3 at exactly 100000.
    EXPECT_EQ(StampUs(f.head), start + video * 1000000ull / fps);
    EXPECT_EQ(f.head.nFrameNum, video);
    if (video % gop == 0) {
      EXPECT_EQ(f.head.nFrameType, kFrameTypeKey);
      EXPECT_EQ(f.head.wWidth, c.width);
      EXPECT_EQ(f.head.wHeight, c.height);
      ++key;
    } else {
      EXPECT_EQ(f.head.nFrameType, 0u);
    }
    last_num = f.head.nFrameNum;
    ++video;
  }
  EXPECT_EQ(video, c.video);
  EXPECT_EQ(key, c.key);
  // Resampling and the cut into 40 ms frames may leave one frame more.
  EXPECT_GE(audio, c.audio);
  EXPECT_LE(audio, c.audio + 1);
  EXPECT_EQ(r.video_frames, video);
  EXPECT_EQ(r.audio_frames, audio);
}

// The counts come from 2 s of source: 60 pictures at 30 fps and 50 sound frames of 40 ms. Cut to
// 1000 ms, that leaves 30 pictures, 25 sound frames and the one key frame at 0.
INSTANTIATE_TEST_SUITE_P(
    Options, ConversionShape,
    ::testing::Values(
        MakeShape("as_the_source", false, 3, 60, 2, 50, 352, 288, [](ConvertOptions &) {}),
        MakeShape("scaled_slower", false, 3, 30, 6, 50, 176, 144,
                  [](ConvertOptions &o) {
                    o.width = 176;
                    o.height = 144;
                    // Half the source's rate keeps 30 of the 60 pictures; with a gop of 5 the keys
                    // are 0, 5, 10, 15, 20 and 25, six in all.
                    o.fps = 15;
                    o.gop = 5;
                  }),
        MakeShape("cut_short", false, 3, 30, 1, 25, 352, 288, [](ConvertOptions &o) { o.max_duration_ms = 1000; }),
        MakeShape("sound_only", false, 2, 0, 0, 50, 0, 0, [](ConvertOptions &o) { o.video = false; }),
        MakeShape("sound_left_out", false, 1, 60, 2, 0, 352, 288, [](ConvertOptions &o) { o.audio = AudioCodec::None; }),
        MakeShape("silent_source", true, 1, 60, 2, 0, 352, 288, [](ConvertOptions &) {})),
    [](const ::testing::TestParamInfo<Shape> &info) { return std::string(info.param.name); });

TEST_F(MediaConversion, ToneSurvivesResamplingAndVideoDecodes) {
  ConvertOptions o;
  o.width = 176;
  o.height = 144;
  const std::vector<WalkedFrame> frames = test::WalkFrames(Convert(both_->str(), o));
  std::vector<int16_t> pcm;
  std::vector<uint8_t> es;
  for (const WalkedFrame &f : frames) {
    if (!IsAudioFrame(f.head)) {
      es.insert(es.end(), f.payload.begin(), f.payload.end());
      continue;
    }
    // Samples are 16 bits, low byte first; the i + 1 bound keeps an odd last byte from being read
    // as half a sample.
    for (size_t i = 0; i + 1 < f.payload.size(); i += 2)
      pcm.push_back(static_cast<int16_t>(f.payload[i] | f.payload[i + 1] << 8));
  }
  // 1000 Hz: 2000 sign changes a second, away from the ends.
  ASSERT_GT(pcm.size(), 12000u);
  int crossings = 0;
  double energy = 0;
  // Samples 4000 to 11999 are exactly one second at 8000 Hz, from the middle of the two. The size
  // check above keeps the reads inside the vector, and starting past 0 makes i - 1 valid.
  for (size_t i = 4000; i < 12000; ++i) {
    if ((pcm[i - 1] < 0) != (pcm[i] < 0)) ++crossings;
    energy += static_cast<double>(pcm[i]) * pcm[i];
  }
  EXPECT_NEAR(crossings, 2000, 20);
  // Crossings say nothing of loudness: a nearly silent tone would have as many, so the root mean
  // square is checked too.
  EXPECT_GT(std::sqrt(energy / 8000), 1000.0) << "the tone is there, not silence";

  const TempFile h264("convert_es", ".h264");
  {
    std::ofstream out(h264.path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(es.data()), static_cast<std::streamsize>(es.size()));
  }
  std::string out;
  ASSERT_EQ(RunCapture("ffmpeg -nostdin -v error -f h264 -i '" + h264.str() + "' -f framemd5 - 2>&1", out), 0) << out;
  size_t pictures = 0;
  // framemd5 prints one line for each picture, starting with the stream index 0; its header lines
  // start with #, so the first picture also has a newline before it.
  for (size_t at = 0; (at = out.find("\n0,", at)) != std::string::npos; ++at) ++pictures;
  EXPECT_EQ(pictures, 60u);
}

// Copied video decodes to exactly the source's pictures, and every key
// frame carries its parameter sets, wherever the source kept them.
TEST_F(MediaConversion, CopiedVideoDecodesToTheSourcePictures) {
  struct Case {
    const char *what;
    const TempFile *source;
    uint32_t keys;
    bool sound;
  };
  for (const Case &c : {Case{"mp4", h264_mp4_.get(), 4, true}, Case{"raw", h264_raw_.get(), 5, false}}) {
    SCOPED_TRACE(c.what);
    ConvertOptions o;
    o.copy_video = true;
    ConvertResult r;
    const std::vector<WalkedFrame> frames = test::WalkFrames(Convert(c.source->str(), o, &r));
    // The raw stream brings no sound, so the type must drop to video only although sound was not
    // switched off.
    EXPECT_EQ(r.stream_type, c.sound ? kStreamVideoAudio : kStreamVideo);
    EXPECT_EQ(r.video_frames, 50u);
    EXPECT_EQ(r.key_frames, c.keys);
    std::vector<uint8_t> es;
    uint64_t last_us = 0;
    for (const WalkedFrame &f : frames) {
      EXPECT_GE(StampUs(f.head), last_us);
      last_us = StampUs(f.head);
      if (IsAudioFrame(f.head)) continue;
      if (IsKeyFrame(f.head)) {
        const std::vector<int> nals = test::NalTypes(f.payload);
        const auto sps = std::find(nals.begin(), nals.end(), 7), pps = std::find(nals.begin(), nals.end(), 8),
                   idr = std::find(nals.begin(), nals.end(), 5);
        // A missing type gives end(), so the strict order together with idr != end() also proves
        // that all three are present.
        EXPECT_TRUE(sps < pps && pps < idr && idr != nals.end()) << "frame " << f.head.nFrameNum;
        EXPECT_EQ(f.head.wWidth, 176);
        EXPECT_EQ(f.head.wHeight, 144);
      }
      es.insert(es.end(), f.payload.begin(), f.payload.end());
    }
    // The last of 50 pictures at 25 fps is due at 49 * 40 ms = 1.96 s; 1.9 s leaves a little room,
    // yet catches stamps that stand still or run too fast.
    EXPECT_GE(StampUs(frames.back().head) - 1700000000ull * 1000000, 1900000u) << "stamps span the source";
    const TempFile h264("convert_copy", ".h264");
    {
      std::ofstream out(h264.path, std::ios::binary);
      out.write(reinterpret_cast<const char *>(es.data()), static_cast<std::streamsize>(es.size()));
    }
    const std::vector<std::string> expected = PictureHashes("-i '" + c.source->str() + "'");
    ASSERT_EQ(expected.size(), 50u);
    EXPECT_EQ(PictureHashes("-f h264 -i '" + h264.str() + "'"), expected);
  }
}

TEST_F(MediaConversion, CopyRefusesWhatARecordingCannotHold) {
  ConvertOptions o;
  o.copy_video = true;
  // The first source is H.264 but has B-frames, whose decoding order differs from their display
  // order; the second is not H.264 at all.
  for (const TempFile *source : {bframes_.get(), both_.get()}) {
    SCOPED_TRACE(source->str());
    RecordingWriter out;
    std::string error;
    EXPECT_FALSE(ConvertMedia(source->str(), out, o, nullptr, &error));
    EXPECT_NE(error.find("cannot be copied"), std::string::npos) << error;
  }
  // copy_video is still set here, so it is the pair of copying and a new size that gets refused,
  // from the options alone.
  o.width = 176;
  o.height = 144;
  EXPECT_FALSE(CheckConvertOptions(o).empty()) << "copying cannot scale";
}

TEST_F(MediaConversion, SameSourceSameBytes) {
  ConvertOptions o;
  o.max_duration_ms = 500;
  // Two separate runs must agree to the byte, so neither the wall clock nor chance in the encoder
  // may reach the output.
  EXPECT_EQ(Convert(both_->str(), o), Convert(both_->str(), o));
}

TEST_F(MediaConversion, FailuresLeaveNoFile) {
  const TempFile garbage("convert_garbage", ".mkv"), out("convert_out", ".rec");
  {
    std::ofstream g(garbage.path, std::ios::binary);
    g << std::string(5000, 'x');
  }
  struct Case {
    const char *what;
    std::string input;
    void (*tweak)(ConvertOptions &);
  };
  // The failures come at different stages: some options are wrong in themselves, while the last
  // row's are valid and fail only because that source has no sound. All rows share one output
  // path, so each must leave it absent for the next.
  const Case cases[] = {
      {"missing input", "/nonexistent-directory/in.mkv", [](ConvertOptions &) {}},
      {"not media", garbage.str(), [](ConvertOptions &) {}},
      {"odd size", both_->str(), [](ConvertOptions &o) { o.width = 175, o.height = 144; }},
      {"width without height", both_->str(), [](ConvertOptions &o) { o.width = 176; }},
      {"nothing asked for", both_->str(), [](ConvertOptions &o) { o.video = false, o.audio = AudioCodec::None; }},
      {"sound only from a silent source", silent_->str(), [](ConvertOptions &o) { o.video = false; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ConvertOptions o;
    c.tweak(o);
    std::string error;
    EXPECT_FALSE(ConvertMediaFile(c.input, out.str(), o, nullptr, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(std::filesystem::exists(out.path));
  }
  // With input and output the same, the refusal has to come before the output is opened for
  // writing, which would empty the source; the size check below shows that it did.
  EXPECT_FALSE(ConvertMediaFile(both_->str(), both_->str(), {}, nullptr, nullptr));
  EXPECT_GT(std::filesystem::file_size(both_->path), 10000u) << "the input survives";
}

}  // namespace
}  // namespace tavro::writer

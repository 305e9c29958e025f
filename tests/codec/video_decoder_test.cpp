// CVideoDecoder against the ffmpeg command's decode of the same stream, and
// its rules: the size-change restart, damaged frames, the destination types
// and the destination's layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "codec/video_decoder.h"
#include "codec_fixtures.h"

namespace tavro {
namespace {

using codec_test::FfmpegDecode;
using codec_test::Hash;
using codec_test::I420;
using codec_test::SynthVideo;
using codec_test::VideoFrame;

constexpr uint8_t kFill = 0xA5;

// A YV12 destination with its pitch, pre-filled so untouched bytes show.
struct Yv12Buffer {
  int width, height, pitch;
  std::vector<uint8_t> bytes;
  Yv12Buffer(int w, int h, int p) : width(w), height(h), pitch(p), bytes(static_cast<size_t>(p) * h * 3 / 2, kFill) {}

  // Plane `which` (0 Y, 1 V, 2 U) of the picture, tight.
  std::vector<uint8_t> Plane(int which) const {
    const int pw = which == 0 ? width : width / 2, ph = which == 0 ? height : height / 2;
    const int pp = which == 0 ? pitch : pitch / 2;
    size_t at = 0;
    if (which >= 1) at += static_cast<size_t>(pitch) * height;
    if (which == 2) at += static_cast<size_t>(pitch / 2) * (height / 2);
    std::vector<uint8_t> out;
    for (int r = 0; r < ph; ++r) out.insert(out.end(), &bytes[at + r * pp], &bytes[at + r * pp] + pw);
    return out;
  }
  bool PaddingUntouched() const {
    for (int which = 0; which < 3; ++which) {
      const int pw = which == 0 ? width : width / 2, ph = which == 0 ? height : height / 2;
      const int pp = which == 0 ? pitch : pitch / 2;
      size_t at = 0;
      if (which >= 1) at += static_cast<size_t>(pitch) * height;
      if (which == 2) at += static_cast<size_t>(pitch / 2) * (height / 2);
      for (int r = 0; r < ph; ++r)
        for (int c = pw; c < pp; ++c)
          if (bytes[at + r * pp + c] != kFill) return false;
    }
    return true;
  }
  bool Untouched() const {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == kFill; });
  }
};

int32_t DecodeInto(CVideoDecoder &d, const VideoFrame &f, Yv12Buffer &b, int32_t type = kPictureYV12) {
  return d.Decode(f.data.data(), static_cast<int32_t>(f.data.size()), type, b.bytes.data(), b.pitch, b.width,
                  b.height);
}

// YV12 stores V before U: plane 1 of the destination is the oracle's V.
void ExpectSamePicture(const Yv12Buffer &b, const I420 &want, size_t index) {
  EXPECT_EQ(Hash(b.Plane(0)), Hash(want.y)) << "Y of picture " << index;
  EXPECT_EQ(Hash(b.Plane(1)), Hash(want.v)) << "V of picture " << index;
  EXPECT_EQ(Hash(b.Plane(2)), Hash(want.u)) << "U of picture " << index;
}

class VideoDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!codec_test::HaveCommand("ffmpeg")) GTEST_SKIP() << "no ffmpeg command";
    ASSERT_EQ(decoder_.Create(kVideoCodecH264), 0);
  }
  void TearDown() override { decoder_.Destroy(); }
  CVideoDecoder decoder_;
};

struct SizeCase {
  int width, height, pitch;
  uint32_t frames = 24;
};

void PrintTo(const SizeCase &c, std::ostream *os) { *os << c.width << "x" << c.height << " pitch " << c.pitch; }

class VideoDecoderMatchesFfmpeg : public VideoDecoderTest, public ::testing::WithParamInterface<SizeCase> {};

// Frame by frame, every picture equals ffmpeg's, at sizes whose decoder rows
// are padded and not, into a destination as wide as the picture or wider.
TEST_P(VideoDecoderMatchesFfmpeg, PictureForPicture) {
  const SizeCase c = GetParam();
  const std::vector<VideoFrame> frames = SynthVideo(c.width, c.height, c.frames, 8);
  ASSERT_EQ(frames.size(), c.frames);
  const std::vector<I420> want = FfmpegDecode(frames, c.width, c.height);
  ASSERT_EQ(want.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    Yv12Buffer b(c.width, c.height, c.pitch);
    ASSERT_EQ(DecodeInto(decoder_, frames[i], b), 0) << "frame " << i;
    ExpectSamePicture(b, want[i], i);
    EXPECT_TRUE(b.PaddingUntouched()) << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, VideoDecoderMatchesFfmpeg,
                         ::testing::Values(SizeCase{176, 144, 176}, SizeCase{256, 144, 256},
                                           SizeCase{176, 144, 240}, SizeCase{352, 288, 384},
                                           SizeCase{1920, 1080, 1920, 3}),
                         [](const auto &info) {
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) +
                                  "_pitch" + std::to_string(info.param.pitch);
                         });

// The frame reader sets the expected size from a key frame's header before
// that frame is decoded, so a 704 x 576 source on a port still at 352 x 288
// shows its first picture.
TEST_F(VideoDecoderTest, LargerSourceIsWrittenOnceExpectedSizeIsSet) {
  const std::vector<VideoFrame> frames = SynthVideo(704, 576, 2, 25);
  ASSERT_EQ(frames.size(), 2u);
  const std::vector<I420> want = FfmpegDecode(frames, 704, 576);
  ASSERT_EQ(want.size(), 2u);
  int width = 352, height = 288;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].key) width = frames[i].head.wWidth, height = frames[i].head.wHeight;
    Yv12Buffer b(width, height, width);
    ASSERT_EQ(DecodeInto(decoder_, frames[i], b), 0);
    ExpectSamePicture(b, want[i], i);
  }
}

// Headers announcing one size over H.264 of another: every picture restarts
// the decoder and nothing is ever written; a later key frame at the right
// expected size decodes on the fresh decoder.
TEST_F(VideoDecoderTest, SizeMismatchRestartsAndWritesNothing) {
  const std::vector<VideoFrame> frames = SynthVideo(176, 144, 12, 4);
  ASSERT_EQ(frames.size(), 12u);
  const std::vector<I420> want = FfmpegDecode(frames, 176, 144);
  ASSERT_EQ(want.size(), 12u);
  for (size_t i = 0; i < 8; ++i) {
    Yv12Buffer b(352, 288, 352);
    const int32_t r = DecodeInto(decoder_, frames[i], b);
    // A fresh decoder shows no picture for a frame whose references it never
    // saw, so only key frames restart it; none is written.
    if (frames[i].key) {
      EXPECT_EQ(r, 0) << "frame " << i;
    }
    EXPECT_TRUE(b.Untouched()) << "frame " << i;
    EXPECT_TRUE(decoder_.has_decoder());
  }
  Yv12Buffer b(176, 144, 176);
  ASSERT_TRUE(frames[8].key);
  ASSERT_EQ(DecodeInto(decoder_, frames[8], b), 0);
  ExpectSamePicture(b, want[8], 8);
}

// Input that cannot be decoded at all gives -1 and leaves the destination
// as it was; a frame cut short is decoded as far as it goes, the rest
// concealed, and shown. Either way the decoder goes on: the next key frame
// decodes exactly.
TEST_F(VideoDecoderTest, DamagedFramesFailAndTheNextKeyFrameDecodes) {
  const std::vector<VideoFrame> frames = SynthVideo(176, 144, 10, 5);
  ASSERT_EQ(frames.size(), 10u);
  const std::vector<I420> want = FfmpegDecode(frames, 176, 144);
  ASSERT_EQ(want.size(), 10u);
  ASSERT_TRUE(frames[0].key && frames[5].key);

  std::mt19937 rng(7);
  std::vector<uint8_t> noise(3000);
  for (uint8_t &b : noise) b = static_cast<uint8_t>(rng());
  std::vector<uint8_t> noisy_nal(noise.begin(), noise.begin() + 500);  // an IDR slice header, then noise
  const uint8_t idr_start[] = {0, 0, 0, 1, 0x65};
  std::copy(std::begin(idr_start), std::end(idr_start), noisy_nal.begin());
  const std::vector<uint8_t> &key = frames[0].data;
  const std::vector<uint8_t> &inter = frames[3].data;
  struct Damage {
    const char *name;
    std::vector<uint8_t> bytes;
    bool concealed = false;
  };
  const Damage cases[] = {
      {"noise", noise},
      {"noise after a start code", noisy_nal},
      {"zeros", std::vector<uint8_t>(1000, 0)},
      {"lone start code", {0, 0, 1}},
      {"key frame cut in half", {key.begin(), key.begin() + key.size() / 2}, true},
      {"key frame cut after its headers", {key.begin(), key.begin() + std::min<size_t>(key.size(), 40)}},
      {"inter frame cut in half", {inter.begin(), inter.begin() + inter.size() / 2}, true},
      {"empty", {}},
  };
  for (const Damage &d : cases) {
    for (size_t i = 0; i < 3; ++i) {  // a decoder that has seen frames 0..2
      Yv12Buffer b(176, 144, 176);
      ASSERT_EQ(DecodeInto(decoder_, frames[i], b), 0) << d.name;
    }
    Yv12Buffer b(176, 144, 176);
    EXPECT_EQ(decoder_.Decode(d.bytes.data(), static_cast<int32_t>(d.bytes.size()), kPictureYV12, b.bytes.data(),
                              b.pitch, b.width, b.height),
              d.concealed ? 0 : -1)
        << d.name;
    EXPECT_EQ(b.Untouched(), !d.concealed) << d.name;
    ASSERT_EQ(DecodeInto(decoder_, frames[5], b), 0) << d.name;
    SCOPED_TRACE(d.name);
    ExpectSamePicture(b, want[5], 5);
  }
}

// A frame that completes two pictures writes both in turn: the last one
// stays in the destination.
TEST_F(VideoDecoderTest, FrameWithTwoPicturesLeavesTheLast) {
  const std::vector<VideoFrame> frames = SynthVideo(176, 144, 3, 25);
  const std::vector<I420> want = FfmpegDecode(frames, 176, 144);
  ASSERT_EQ(want.size(), 3u);
  VideoFrame both = frames[0];
  both.data.insert(both.data.end(), frames[1].data.begin(), frames[1].data.end());
  Yv12Buffer b(176, 144, 176);
  ASSERT_EQ(DecodeInto(decoder_, both, b), 0);
  ExpectSamePicture(b, want[1], 1);
  ASSERT_EQ(DecodeInto(decoder_, frames[2], b), 0);
  ExpectSamePicture(b, want[2], 2);
}

// Each run of the play thread starts from a fresh decoder: an inter frame
// right after the restart has nothing to refer to and shows nothing, the
// next key frame shows.
TEST_F(VideoDecoderTest, NextRunStartsFresh) {
  const std::vector<VideoFrame> frames = SynthVideo(176, 144, 6, 5);
  const std::vector<I420> want = FfmpegDecode(frames, 176, 144);
  ASSERT_EQ(want.size(), 6u);
  Yv12Buffer b(176, 144, 176);
  for (size_t i = 0; i < 3; ++i) ASSERT_EQ(DecodeInto(decoder_, frames[i], b), 0);
  decoder_.Destroy();
  EXPECT_FALSE(decoder_.has_decoder());
  EXPECT_EQ(DecodeInto(decoder_, frames[3], b), -1);
  ASSERT_EQ(decoder_.Create(kVideoCodecH264), 0);
  Yv12Buffer untouched(176, 144, 176);
  EXPECT_EQ(DecodeInto(decoder_, frames[3], untouched), -1);
  EXPECT_TRUE(untouched.Untouched());
  ASSERT_TRUE(frames[5].key);
  ASSERT_EQ(DecodeInto(decoder_, frames[5], b), 0);
  ExpectSamePicture(b, want[5], 5);
}

// Frames with flipped bits, cut ends and spliced-in start codes, fed in
// stream order: every call answers 0 or -1, writes only inside the
// destination, and the stream's next key frame after the damage decodes.
TEST_F(VideoDecoderTest, MutatedStreamNeverFailsBadly) {
  const std::vector<VideoFrame> frames = SynthVideo(176, 144, 20, 10);
  const std::vector<I420> want = FfmpegDecode(frames, 176, 144);
  ASSERT_EQ(want.size(), 20u);
  std::mt19937 rng(12345);
  for (int round = 0; round < 6; ++round) {
    CVideoDecoder d;
    ASSERT_EQ(d.Create(kVideoCodecH264), 0);
    for (size_t i = 0; i < 10; ++i) {
      std::vector<uint8_t> bytes = frames[i].data;
      switch (rng() % 4) {
        case 0:
          for (int k = 0; k < 8; ++k) bytes[rng() % bytes.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
          break;
        case 1: bytes.resize(rng() % bytes.size()); break;
        case 2: {
          const size_t at = rng() % bytes.size();
          const uint8_t code[] = {0, 0, 1, static_cast<uint8_t>(rng())};
          bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), std::begin(code), std::end(code));
          break;
        }
        default: break;  // left intact
      }
      Yv12Buffer b(176, 144, 176);
      const std::vector<uint8_t> guard_before(b.bytes);
      const int32_t r = d.Decode(bytes.data(), static_cast<int32_t>(bytes.size()), kPictureYV12, b.bytes.data(),
                                 b.pitch, 176, 144);
      EXPECT_TRUE(r == 0 || r == -1) << "round " << round << " frame " << i;
      if (r == -1) {
        EXPECT_EQ(b.bytes, guard_before);
      }
    }
    Yv12Buffer b(176, 144, 176);
    ASSERT_TRUE(frames[10].key);
    ASSERT_EQ(DecodeInto(d, frames[10], b), 0) << "round " << round;
    ExpectSamePicture(b, want[10], 10);
    d.Destroy();
  }
}

// Decode-only code: the picture comes out, nothing is written.
TEST_F(VideoDecoderTest, DecodeOnlyCodeWritesNothing) {
  const std::vector<VideoFrame> frames = SynthVideo(176, 144, 3, 25);
  ASSERT_EQ(frames.size(), 3u);
  for (const VideoFrame &f : frames) {
    Yv12Buffer b(176, 144, 176);
    EXPECT_EQ(DecodeInto(decoder_, f, b, kPictureDecodeOnly), 0);
    EXPECT_TRUE(b.Untouched());
  }
}

// A UYVY destination receives the picture converted from 4:2:0, each chroma
// row serving two picture rows; bytes past the row stay as they were.
TEST_F(VideoDecoderTest, UyvyDestinationReceivesPackedPicture) {
  constexpr int w = 176, h = 144, pitch = 2 * w + 24;
  const std::vector<VideoFrame> frames = SynthVideo(w, h, 3, 25);
  const std::vector<I420> want = FfmpegDecode(frames, w, h);
  ASSERT_EQ(want.size(), 3u);
  for (size_t i = 0; i < frames.size(); ++i) {
    std::vector<uint8_t> dst(static_cast<size_t>(pitch) * h, kFill);
    ASSERT_EQ(decoder_.Decode(frames[i].data.data(), static_cast<int32_t>(frames[i].data.size()), kPictureUYVY,
                              dst.data(), pitch, w, h),
              0);
    size_t wrong = 0, padding_touched = 0;
    for (int r = 0; r < h; ++r) {
      const uint8_t *row = &dst[static_cast<size_t>(r) * pitch];
      for (int x = 0; x < w; x += 2) {
        const size_t c = static_cast<size_t>(r / 2) * (w / 2) + x / 2;
        const uint8_t expect[4] = {want[i].u[c], want[i].y[r * w + x], want[i].v[c], want[i].y[r * w + x + 1]};
        wrong += std::memcmp(row + 2 * x, expect, 4) != 0;
      }
      for (int x = 2 * w; x < pitch; ++x) padding_touched += row[x] != kFill;
    }
    EXPECT_EQ(wrong, 0u) << "picture " << i;
    EXPECT_EQ(padding_touched, 0u) << "picture " << i;
  }
}

// Other type codes decode without writing.
TEST_F(VideoDecoderTest, UnwrittenTypeCodesLeaveDestination) {
  const std::vector<VideoFrame> frames = SynthVideo(176, 144, 1, 25);
  for (int32_t type : {0, 1, 64, 0x4001}) {
    CVideoDecoder d;
    ASSERT_EQ(d.Create(kVideoCodecH264), 0);
    Yv12Buffer b(176, 144, 176);
    EXPECT_EQ(DecodeInto(d, frames[0], b, type), 0) << type;
    EXPECT_TRUE(b.Untouched()) << type;
    d.Destroy();
  }
}

TEST(VideoDecoder, WithoutH264DecoderNothingDecodes) {
  const std::vector<VideoFrame> frames = SynthVideo(176, 144, 1, 25);
  ASSERT_EQ(frames.size(), 1u);
  Yv12Buffer b(176, 144, 176);

  CVideoDecoder never_created;  // constructed as H.264, but no decoder made
  EXPECT_EQ(DecodeInto(never_created, frames[0], b), -1);

  CVideoDecoder none;
  EXPECT_EQ(none.Create(kVideoCodecNone), 0);
  EXPECT_EQ(none.codec_type(), kVideoCodecNone);
  EXPECT_FALSE(none.has_decoder());
  EXPECT_EQ(DecodeInto(none, frames[0], b), -1);
  none.Destroy();
  EXPECT_TRUE(b.Untouched());
}

// A destination narrower than the picture would be overrun: nothing is
// written, though the picture still came out.
TEST_F(VideoDecoderTest, PitchNarrowerThanPictureWritesNothing) {
  const std::vector<VideoFrame> frames = SynthVideo(176, 144, 1, 25);
  std::vector<uint8_t> dst(160 * 144 * 3 / 2 + 64, kFill);
  EXPECT_EQ(decoder_.Decode(frames[0].data.data(), static_cast<int32_t>(frames[0].data.size()), kPictureYV12,
                            dst.data(), 160, 176, 144),
            0);
  EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint8_t v) { return v == kFill; }));
}

}  // namespace
}  // namespace tavro

// The H.264 decoder layer's contract: attributes it accepts, one picture a
// call with the rest drained by calls without input, tight planes, and a
// decoder that says nothing through the process-wide log.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>

extern "C" {
#include <libavutil/log.h>
}

#include "codec_fixtures.h"
#include "platform/h264dec.h"

namespace tavro::platform {
namespace {

using codec_test::SynthVideo;
using codec_test::VideoFrame;

constexpr H264DecAttributes kAttributes{kH264OutputYuv420Tight, 0, 45, 36, 4, 0};

TEST(H264Dec, CreateChecksAttributes) {
  struct Case {
    const char *name;
    H264DecAttributes attributes;
    bool created;
  };
  const Case cases[] = {
      {"planar 4:2:0 byte stream", kAttributes, true},
      {"other size hint", {kH264OutputYuv420Tight, 0, 120, 68, 2, 0}, true},
      {"unknown output format", {7, 0, 45, 36, 4, 0}, false},
      {"unknown stream type", {kH264OutputYuv420Tight, 1, 45, 36, 4, 0}, false},
  };
  for (const Case &c : cases) {
    H264DecHandle d = H264DecCreate(&c.attributes);
    EXPECT_EQ(d != nullptr, c.created) << c.name;
    H264DecDestroy(d);
  }
  EXPECT_EQ(H264DecCreate(nullptr), nullptr);
  H264DecDestroy(nullptr);
}

// Each unit gives its picture on the call that feeds it; a call without
// input then finds nothing held. Planes are tight and the record gives the
// stream's size.
TEST(H264Dec, OnePictureAUnitThenNothingHeld) {
  const std::vector<VideoFrame> frames = SynthVideo(176, 144, 6, 3);
  ASSERT_EQ(frames.size(), 6u);
  const std::vector<codec_test::I420> want = codec_test::FfmpegDecode(frames, 176, 144);
  ASSERT_EQ(want.size(), 6u);
  H264DecHandle d = H264DecCreate(&kAttributes);
  ASSERT_NE(d, nullptr);
  for (size_t i = 0; i < frames.size(); ++i) {
    H264DecPicture p{};
    ASSERT_EQ(H264DecFrame(d, frames[i].data.data(), static_cast<uint32_t>(frames[i].data.size()), 0, &p, 0),
              kH264Picture)
        << i;
    EXPECT_EQ(p.width, 176u);
    EXPECT_EQ(p.height, 144u);
    EXPECT_EQ(p.key_frame, frames[i].key ? 1u : 0u) << i;
    EXPECT_EQ(std::memcmp(p.y, want[i].y.data(), want[i].y.size()), 0) << i;
    EXPECT_EQ(std::memcmp(p.u, want[i].u.data(), want[i].u.size()), 0) << i;
    EXPECT_EQ(std::memcmp(p.v, want[i].v.data(), want[i].v.size()), 0) << i;
    EXPECT_EQ(H264DecFrame(d, nullptr, 0, 0, &p, 0), kH264NoPicture) << i;
  }
  H264DecDestroy(d);
}

// A unit that holds two pictures gives the first on the call that feeds
// it and the second on the next call without input; decoding goes on from
// both.
TEST(H264Dec, UnitWithTwoPicturesIsDrained) {
  const std::vector<VideoFrame> frames = SynthVideo(176, 144, 5, 25);
  ASSERT_EQ(frames.size(), 5u);
  const std::vector<codec_test::I420> want = codec_test::FfmpegDecode(frames, 176, 144);
  ASSERT_EQ(want.size(), 5u);
  H264DecHandle d = H264DecCreate(&kAttributes);
  ASSERT_NE(d, nullptr);
  // Units 0+1, 2, 3+4.
  std::vector<std::vector<uint8_t>> units = {frames[0].data, frames[2].data, frames[3].data};
  units[0].insert(units[0].end(), frames[1].data.begin(), frames[1].data.end());
  units[2].insert(units[2].end(), frames[4].data.begin(), frames[4].data.end());
  size_t next = 0;
  for (const auto &unit : units) {
    H264DecPicture p{};
    int32_t r = H264DecFrame(d, unit.data(), static_cast<uint32_t>(unit.size()), 0, &p, 0);
    while (r == kH264Picture) {
      ASSERT_LT(next, want.size());
      EXPECT_EQ(std::memcmp(p.y, want[next].y.data(), want[next].y.size()), 0) << next;
      EXPECT_EQ(std::memcmp(p.v, want[next].v.data(), want[next].v.size()), 0) << next;
      ++next;
      r = H264DecFrame(d, nullptr, 0, 0, &p, 0);
    }
    EXPECT_EQ(r, kH264NoPicture);
  }
  EXPECT_EQ(next, 5u);
  H264DecDestroy(d);
}

// One input that starts more pictures than a decoder holds (damaged or
// hostile input can start thousands): the decoder keeps the newest
// kH264MostHeldPictures, exact and in order, and drops the older ones
// instead of holding a picture for every start.
TEST(H264Dec, HoldsABoundedNumberOfPictures) {
  constexpr size_t kPictures = kH264MostHeldPictures + 8;
  const std::vector<VideoFrame> frames = SynthVideo(176, 144, kPictures, 25);
  ASSERT_EQ(frames.size(), kPictures);
  const std::vector<codec_test::I420> want = codec_test::FfmpegDecode(frames, 176, 144);
  ASSERT_EQ(want.size(), kPictures);
  std::vector<uint8_t> unit;
  for (const VideoFrame &f : frames) unit.insert(unit.end(), f.data.begin(), f.data.end());

  H264DecHandle d = H264DecCreate(&kAttributes);
  ASSERT_NE(d, nullptr);
  H264DecPicture p{};
  size_t next = kPictures - kH264MostHeldPictures, handed = 0;
  for (int32_t r = H264DecFrame(d, unit.data(), static_cast<uint32_t>(unit.size()), 0, &p, 0); r == kH264Picture;
       r = H264DecFrame(d, nullptr, 0, 0, &p, 0)) {
    ASSERT_LT(next, kPictures) << "more pictures held than the bound";
    EXPECT_EQ(std::memcmp(p.y, want[next].y.data(), want[next].y.size()), 0) << next;
    ++next;
    ++handed;
  }
  EXPECT_EQ(handed, kH264MostHeldPictures);
  H264DecDestroy(d);
}

// A full-range stream from another producer (the ffmpeg command's libx264,
// with its SEI in front), given as one unit: every picture comes out, in
// order, with the decoder's full-range samples untouched.
TEST(H264Dec, FullRangeStreamOfAnotherProducer) {
  if (!codec_test::HaveCommand("ffmpeg")) GTEST_SKIP() << "no ffmpeg command";
  const codec_test::TempFile es("codec_full_range", ""), yuv("codec_full_range_yuv", "");
  ASSERT_EQ(codec_test::Run("ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=176x144:rate=25 -frames 8 "
                            "-c:v libx264 -pix_fmt yuvj420p -bf 0 -g 4 -x264-params repeat-headers=1 -f h264 -y '" +
                            es.str() + "'"),
            0);
  ASSERT_EQ(codec_test::Run("ffmpeg -nostdin -loglevel error -threads 1 -f h264 -i '" + es.str() +
                            "' -fps_mode passthrough -f rawvideo -pix_fmt yuvj420p -y '" + yuv.str() + "'"),
            0);
  std::ifstream in_es(es.path, std::ios::binary), in_yuv(yuv.path, std::ios::binary);
  const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in_es)), std::istreambuf_iterator<char>());
  const std::vector<uint8_t> want((std::istreambuf_iterator<char>(in_yuv)), std::istreambuf_iterator<char>());
  constexpr size_t kPicture = 176 * 144 * 3 / 2;
  ASSERT_EQ(want.size(), 8 * kPicture);

  H264DecHandle d = H264DecCreate(&kAttributes);
  ASSERT_NE(d, nullptr);
  H264DecPicture p{};
  size_t n = 0;
  for (int32_t r = H264DecFrame(d, stream.data(), static_cast<uint32_t>(stream.size()), 0, &p, 0);
       r != kH264NoPicture && r != kH264BadInput; r = H264DecFrame(d, nullptr, 0, 0, &p, 0)) {
    ASSERT_EQ(r, kH264Picture);
    ASSERT_LT(n, 8u);
    const uint8_t *w = want.data() + n * kPicture;
    EXPECT_EQ(std::memcmp(p.y, w, 176 * 144), 0) << n;
    EXPECT_EQ(std::memcmp(p.u, w + 176 * 144, 88 * 72), 0) << n;
    EXPECT_EQ(std::memcmp(p.v, w + 176 * 144 + 88 * 72, 88 * 72), 0) << n;
    ++n;
  }
  EXPECT_EQ(n, 8u);
  H264DecDestroy(d);
}

// Units that complete no picture: no picture, and the decoder goes on.
TEST(H264Dec, InputWithoutPicture) {
  const std::vector<VideoFrame> frames = SynthVideo(176, 144, 1, 25);
  H264DecHandle d = H264DecCreate(&kAttributes);
  ASSERT_NE(d, nullptr);
  H264DecPicture p{};
  const uint8_t headers_only[] = {0, 0, 0, 1, 0x09, 0xF0};  // an access unit delimiter
  EXPECT_NE(H264DecFrame(d, headers_only, sizeof headers_only, 0, &p, 0), kH264Picture);
  EXPECT_EQ(H264DecFrame(d, nullptr, 0, 0, &p, 0), kH264NoPicture);
  EXPECT_EQ(H264DecFrame(d, frames[0].data.data(), static_cast<uint32_t>(frames[0].data.size()), 0, &p, 0),
            kH264Picture);
  EXPECT_EQ(H264DecFrame(nullptr, frames[0].data.data(), 10, 0, &p, 0), kH264NoPicture);
  H264DecDestroy(d);
}

std::atomic<int> g_loud_messages{0};
void CountLoud(void *, int level, const char *, va_list) {
  if (level <= av_log_get_level()) ++g_loud_messages;
}

// Damaged input makes the decoder complain, but only below any level the
// host's log would show; the host's callback stays installed.
TEST(H264Dec, DecoderIsQuietInTheHostLog) {
  av_log_set_callback(CountLoud);
  g_loud_messages = 0;
  const std::vector<VideoFrame> frames = SynthVideo(176, 144, 4, 25);
  H264DecHandle d = H264DecCreate(&kAttributes);
  ASSERT_NE(d, nullptr);
  H264DecPicture p{};
  for (size_t i = 0; i < frames.size(); ++i) {
    const uint32_t n = static_cast<uint32_t>(i == 2 ? frames[i].data.size() / 2 : frames[i].data.size());
    H264DecFrame(d, frames[i].data.data(), n, 0, &p, 0);
  }
  const uint8_t junk[] = {0, 0, 1, 0x67, 0xFF, 0xFF, 0xFF, 0, 0, 1, 0x68, 0xFF, 0, 0, 1, 0x65, 0x12, 0x34};
  H264DecFrame(d, junk, sizeof junk, 0, &p, 0);
  H264DecDestroy(d);
  av_log_set_callback(av_log_default_callback);
  EXPECT_EQ(g_loud_messages.load(), 0);
}

}  // namespace
}  // namespace tavro::platform

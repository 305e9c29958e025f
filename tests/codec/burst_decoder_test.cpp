// The burst decoder: frame threads, pictures handed out late with the tag
// of their frame, and every picture exactly the one-thread decoder's.
#include <gtest/gtest.h>

#include <map>

#include "codec/burst_decoder.h"
#include "codec_fixtures.h"

namespace tavro {
namespace {

using codec_test::I420;
using codec_test::SynthVideo;
using codec_test::VideoFrame;

I420 Copy(const platform::H264DecPicture &p) {
  const size_t w = p.width, h = p.height, c = (w / 2) * (h / 2);
  return I420{{p.y, p.y + w * h}, {p.u, p.u + c}, {p.v, p.v + c}};
}

bool Same(const I420 &a, const I420 &b) { return a.y == b.y && a.u == b.u && a.v == b.v; }

// Two bursts on one decoder, each from a key frame: the group 0..24, then
// the group 25..49 (as a second step back into another group decodes).
TEST(BurstDecoder, EveryPictureExactAndTaggedAcrossTwoBursts) {
  const std::vector<VideoFrame> frames = SynthVideo(176, 144, 50, 25);
  ASSERT_EQ(frames.size(), 50u);
  const std::vector<I420> want = codec_test::FfmpegDecode(frames, 176, 144);
  ASSERT_EQ(want.size(), 50u);
  BurstDecoder burst;
  for (const uint32_t from : {25u, 0u}) {
    SCOPED_TRACE(from);
    ASSERT_TRUE(burst.Begin());
    std::map<uint32_t, I420> got;
    int repeated = 0;
    const BurstDecoder::Take take = [&](uint32_t tag, const platform::H264DecPicture &p) {
      repeated += got.count(tag) != 0;
      got[tag] = Copy(p);
    };
    for (uint32_t i = from; i < from + 25; ++i)
      burst.Feed(frames[i].data.data(), static_cast<uint32_t>(frames[i].data.size()), i, take);
    burst.Finish(take);
    EXPECT_EQ(repeated, 0);
    ASSERT_EQ(got.size(), 25u);
    for (uint32_t i = from; i < from + 25; ++i) {
      ASSERT_EQ(got.count(i), 1u) << i;
      EXPECT_TRUE(Same(got[i], want[i])) << "picture " << i;
    }
  }
}

}  // namespace
}  // namespace tavro

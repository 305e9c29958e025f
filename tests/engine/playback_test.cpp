// A recording played through the public exports into a window of the
// private X server: which pictures are shown, in which order, and what the
// window holds at the end.
#include <gtest/gtest.h>

#include <numeric>

#include "playback_fixture.h"

namespace tavro::enginetest {
namespace {

using test::TempFile;

std::vector<int> Range(int from, int to) {
  std::vector<int> v(static_cast<size_t>(to - from));
  std::iota(v.begin(), v.end(), from);
  return v;
}

TEST_F(PlaybackTest, PlaysEveryPictureInOrderAndTheWindowKeepsTheLast) {
  Recording rec(Small(30));
  TempFile file("engine_play", ".rec");
  const std::vector<Picture> pictures = rec.FfmpegPictures();
  ASSERT_EQ(pictures.size(), 30u);
  ASSERT_TRUE(PlayFile(rec, file));
  ASSERT_TRUE(WaitForEnd());

  EXPECT_EQ(ShownIndexes(pictures), Range(0, 30));
  {
    std::lock_guard<std::mutex> lock(Log().m);
    const auto &first = Log().shown.front();
    EXPECT_EQ(first.port, static_cast<int32_t>(port_));
    EXPECT_EQ(first.width, 176);
    EXPECT_EQ(first.height, 144);
    EXPECT_EQ(first.type, TAVRO_PICTYPE_YV12);
    EXPECT_EQ(first.stamp, 0);
    EXPECT_EQ(first.reserved, 0);
  }
  // The end message comes once, and the last picture stays on screen.
  EXPECT_TRUE(x().NoClientMessage(window_, 300)) << "a second end message";
  const std::vector<Picture> shown_rgb = rec.FfmpegPictures("bgr0");
  ASSERT_EQ(shown_rgb.size(), 30u);
  EXPECT_TRUE(WindowShows(shown_rgb.back(), rec.width, rec.height));
  EXPECT_EQ(Log().ShownCount(), 30u) << "nothing is shown after the end";
}

TEST_F(PlaybackTest, ThrowSettingTwoShowsOnlyEveryThirdFrame) {
  Recording rec(Small(30));
  TempFile file("engine_throw", ".rec");
  const std::vector<Picture> pictures = rec.FfmpegPictures();
  TAVRO_MP4Play_ThrowBFrameNum(port_, 2);
  const auto started = Clock::now();
  ASSERT_TRUE(PlayFile(rec, file));
  ASSERT_TRUE(WaitForEnd());
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();

  std::vector<int> every_third;
  for (int i = 0; i < 30; i += 3) every_third.push_back(i);
  EXPECT_EQ(ShownIndexes(pictures), every_third);
  // The hidden frames are still waited for: 29 intervals of 40 ms.
  EXPECT_GT(ms, 29 * 40 * 0.85);
  // Skipped frames are still decoded: the last picture is frame 27 itself.
  EXPECT_TRUE(WindowShows(rec.FfmpegPictures("bgr0")[27], rec.width, rec.height));
}

// A lost frame does not stop the pictures until the next key frame: the
// frames after it are decoded on, concealed as FFmpeg conceals them.
TEST_F(PlaybackTest, GapInTheNumbersIsDecodedOn) {
  Recording rec(Small(40));
  TempFile file("engine_gap", ".rec");
  rec.DropVideo(10);  // frames 11 to 24 refer to a frame that is not there
  const std::vector<Picture> pictures = rec.FfmpegPictures();
  ASSERT_EQ(pictures.size(), 39u);
  ASSERT_TRUE(PlayFile(rec, file));
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(ShownIndexes(pictures), Range(0, 39));
}

TEST_F(PlaybackTest, JumpOfThreeSecondsIsPlayedAsOneFrame) {
  Recording rec(Small(30));
  TempFile file("engine_jump", ".rec");
  rec.ShiftFrom(15, 3000);
  ASSERT_TRUE(PlayFile(rec, file));
  ASSERT_TRUE(WaitForEnd());
  std::lock_guard<std::mutex> lock(Log().m);
  const auto &shown = Log().shown;
  ASSERT_EQ(shown.size(), 30u);
  const double jump = std::chrono::duration<double, std::milli>(shown[15].at - shown[14].at).count();
  EXPECT_LT(jump, 1000) << "the 3 s jump was waited for";
  EXPECT_NEAR(MeanIntervalMs(shown), 40, 15);
}

}  // namespace
}  // namespace tavro::enginetest

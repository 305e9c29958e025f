// Open mode 3, live: a pushed frame is shown once it is complete, nothing
// paces the pictures, and of several queued frames only the newest is shown
// (every one is decoded: the picture shown is the right one).
#include <gtest/gtest.h>

#include <thread>

#include "engine/open_mode.h"
#include "playback_fixture.h"

namespace tavro::enginetest {
namespace {

class LiveMode : public PlaybackTest {
 protected:
  bool Push(const Recording &rec, size_t from, size_t to) {
    Recording part = rec;
    part.frames.assign(rec.frames.begin() + from, rec.frames.begin() + to);
    const std::vector<uint8_t> bytes = part.Bytes(false);
    return TAVRO_MP4Play_InputData(port_, bytes.data(), static_cast<uint32_t>(bytes.size())) == 1;
  }
  Picture LastShown() {
    std::lock_guard<std::mutex> lock(Log().m);
    return Log().shown.empty() ? Picture{} : Log().shown.back().picture;
  }
};

TEST_F(LiveMode, OfTheQueuedFramesOnlyTheNewestIsShown) {
  Recording rec(Small(30, kStreamVideo));
  const std::vector<Picture> pictures = rec.FfmpegPictures();
  ASSERT_EQ(pictures.size(), 30u);
  // All 30 are queued before Play: the first 29 are decoded only.
  ASSERT_TRUE(PlayStream(rec, kOpenModeStreamLive));
  ASSERT_TRUE(WaitShown(1, 10000)) << "the last frame of the stream was not shown";
  ASSERT_TRUE(Log().WaitFor([&](CallbackLog &l) { return !l.shown.empty() && l.shown.back().picture == pictures.back(); },
                            10000))
      << "shown: frame " << FindPicture(pictures, LastShown());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Log().ShownCount(), 1u);
  EXPECT_TRUE(WindowShows(rec.FfmpegPictures("bgr0").back(), rec.width, rec.height));
}

TEST_F(LiveMode, AFrameFedAloneIsShownAndTheLastToo) {
  Recording rec(Small(12, kStreamVideo));
  const std::vector<Picture> pictures = rec.FfmpegPictures();
  ASSERT_EQ(pictures.size(), 12u);
  Recording none = rec;
  none.frames.clear();
  ASSERT_TRUE(PlayStream(none, kOpenModeStreamLive));
  for (size_t i = 0; i < rec.frames.size(); ++i) {
    ASSERT_TRUE(Push(rec, i, i + 1));
    ASSERT_TRUE(WaitShown(i + 1, 10000)) << "frame " << i << " not shown";
  }
  EXPECT_EQ(ShownIndexes(pictures), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

// As in mode 2, the speed and the steps are not the caller's to set; in the
// live mode the one-level changes are refused too, since nothing paces it.
TEST_F(LiveMode, TheFeedModesRefuseSpeedAndSteps) {
  struct Case {
    int32_t mode;
    bool fast_and_slow;
  };
  for (const Case c : {Case{2, true}, Case{kOpenModeStreamLive, false}}) {
    SCOPED_TRACE(c.mode);
    Recording rec(Small(40, kStreamVideo));
    ASSERT_TRUE(PlayStream(rec, c.mode));
    EXPECT_EQ(TAVRO_MP4Play_GetStreamOpenMode(port_), c.mode);
    EXPECT_EQ(TAVRO_MP4Play_SetPlaySpeed(port_, 1), 0);
    EXPECT_EQ(TAVRO_MP4Play_OneByOne(port_), 0);
    EXPECT_EQ(TAVRO_MP4Play_Fast(port_), c.fast_and_slow ? 1 : 0);
    EXPECT_EQ(TAVRO_MP4Play_Slow(port_), c.fast_and_slow ? 1 : 0);
    TAVRO_MP4Play_Stop(port_);
    TAVRO_MP4Play_CloseStream(port_);
  }
}

}  // namespace
}  // namespace tavro::enginetest

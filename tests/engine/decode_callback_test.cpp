// Decode-callback mode: every accepted frame goes to the decode callbacks,
// decoded, with no wait and nothing on screen.
#include <gtest/gtest.h>

#include <thread>

#include "playback_fixture.h"

namespace tavro::enginetest {
namespace {

using test::TempFile;

class DecodeCallbacks : public PlaybackTest {
 protected:
  // Frames 500 ms apart: paced, 20 of them would take 9.5 s.
  static Recording Spaced(uint32_t frames, int width = 176, int height = 144) {
    writer::SynthOptions o = Small(frames, kStreamVideoAudio, width, height);
    o.fps = 2;
    o.gop = 10;
    return Recording(o);
  }

  void Register() {
    ASSERT_EQ(TAVRO_MP4Play_SetDecCallBack(port_, &OnDecode), 1);
    ASSERT_EQ(TAVRO_MP4Play_SetDecCallBackEx(port_, &OnDecodeEx), 1);
  }

  // Checks the pairs the callbacks saw against FFmpeg's pictures.
  void ExpectEveryFrame(Recording &rec, size_t frames) {
    const std::vector<Picture> pictures = rec.FfmpegPictures();
    ASSERT_EQ(pictures.size(), frames);
    std::vector<writer::Frame *> video = rec.Video();
    std::lock_guard<std::mutex> lock(Log().m);
    const auto &d = Log().decoded;
    ASSERT_EQ(d.size(), 2 * frames);
    for (size_t i = 0; i < frames; ++i) {
      SCOPED_TRACE(testing::Message() << "frame " << i);
      const auto &plain = d[2 * i], &ex = d[2 * i + 1];
      EXPECT_FALSE(plain.extended);
      EXPECT_TRUE(ex.extended);
      EXPECT_EQ(plain.info.nType, TAVRO_DECTYPE_VIDEO);
      EXPECT_EQ(ex.info.nType, TAVRO_DECTYPE_VIDEO_EX);
      EXPECT_EQ(plain.data, ex.data) << "both get the same picture buffer";
      for (const auto *c : {&plain, &ex}) {
        EXPECT_EQ(c->port, static_cast<int32_t>(port_));
        EXPECT_EQ(c->size, rec.width * rec.height * 3 / 2);
        EXPECT_EQ(c->info.nWidth, rec.width);
        EXPECT_EQ(c->info.nHeight, rec.height);
        EXPECT_EQ(c->info.nStamp, FrameStampMs(video[i]->head));
        EXPECT_EQ(c->info.nFrameRate, 25);
        EXPECT_EQ(c->reserved1, 0);
        EXPECT_EQ(c->reserved2, 0);
        EXPECT_TRUE(c->picture == pictures[i]) << "not FFmpeg's picture";
      }
    }
  }
};

TEST_F(DecodeCallbacks, DeliverEveryFrameExactlyWithoutWaiting) {
  Recording rec = Spaced(20);
  TempFile file("engine_dec", ".rec");
  Register();
  const auto started = Clock::now();
  ASSERT_TRUE(PlayFile(rec, file));
  ASSERT_TRUE(WaitForEnd());
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  EXPECT_LT(ms, 19 * 500 / 2) << "the frames were paced";
  ExpectEveryFrame(rec, 20);
  EXPECT_EQ(Log().ShownCount(), 0u) << "the display callback ran";
  // Nothing reached the window: it keeps its background.
  for (uint32_t px : x().ReadPixels(window_, 0, 0, rec.width, rec.height)) {
    ASSERT_EQ(px, 0u) << "the window was drawn on";
  }
}

TEST_F(DecodeCallbacks, PictureBufferGrowsForALargePicture) {
  Recording rec = Spaced(4, 1920, 1080);
  TempFile file("engine_dec_hd", ".rec");
  Register();
  MakeWindow(320, 180);
  ASSERT_TRUE(PlayFile(rec, file));
  ASSERT_TRUE(WaitForEnd());
  ExpectEveryFrame(rec, 4);
}

TEST_F(DecodeCallbacks, OneNullRegistrationEndsTheModeForBoth) {
  Recording rec(Small(200));
  TempFile file("engine_dec_off", ".rec");
  Register();
  ASSERT_TRUE(PlayFile(rec, file));
  ASSERT_TRUE(Log().WaitFor([](CallbackLog &l) { return l.decoded.size() >= 2; }, kPlayTimeoutMs));
  ASSERT_EQ(TAVRO_MP4Play_SetDecCallBackEx(port_, nullptr), 1);
  // From here on the pictures are shown, not delivered.
  ASSERT_TRUE(WaitShown(3));
  const size_t delivered = Log().DecodedCount();
  ASSERT_TRUE(WaitShown(6));
  EXPECT_EQ(Log().DecodedCount(), delivered);
}

TEST_F(DecodeCallbacks, StopEndsTheModeUntilRegisteredAgain) {
  Recording rec(Small(10));
  TempFile file("engine_dec_stop", ".rec");
  Register();
  ASSERT_TRUE(PlayFile(rec, file));
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(Log().DecodedCount(), 20u);
  ASSERT_EQ(TAVRO_MP4Play_Stop(port_), 1);

  // Played again from the start: shown, not delivered.
  ASSERT_EQ(TAVRO_MP4Play_Play(port_, window_), 1);
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(Log().DecodedCount(), 20u);
  EXPECT_EQ(Log().ShownCount(), 10u);
  ASSERT_EQ(TAVRO_MP4Play_Stop(port_), 1);

  // Registered again: delivered again.
  Register();
  ASSERT_EQ(TAVRO_MP4Play_Play(port_, window_), 1);
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(Log().DecodedCount(), 40u);
  EXPECT_EQ(Log().ShownCount(), 10u);
}

// Paused in decode-callback mode the play thread leaves the renderer alone:
// no refresh of the picture, so no display callback either.
TEST_F(DecodeCallbacks, PausedShowsNothing) {
  Recording rec(Small(50));
  TempFile file("engine_dec_pause", ".rec");
  Register();
  ASSERT_TRUE(PlayFile(rec, file));  // with the display callback registered
  ASSERT_TRUE(Log().WaitFor([](CallbackLog &l) { return l.decoded.size() >= 2; }, kPlayTimeoutMs));
  ASSERT_EQ(TAVRO_MP4Play_Pause(port_, 1), 1);
  // Ten pause refreshes' time.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(Log().ShownCount(), 0u);
}

}  // namespace
}  // namespace tavro::enginetest

// The stress's model of a private port: the rules it predicts by, on short
// call sequences whose results the interface fixes.
#include "stress/port_model.h"

#include <gtest/gtest.h>

namespace tavro::test {
namespace {

TEST(PortModel, SpeedLevelsStayWithinTheClampsAndSetPlaySpeedKeepsItsRules) {
  EXPECT_EQ(SpeedAfterFast(3), 4);
  EXPECT_EQ(SpeedAfterFast(4), 4);
  EXPECT_EQ(SpeedAfterSlow(-3), -4);
  EXPECT_EQ(SpeedAfterSlow(-4), -4);
  struct Case {
    int32_t level, asked, open_mode;
    bool speed_ctrl;
    int64_t result;
    int32_t after;
  };
  const Case cases[] = {
      {1, -4, -1, true, 1, -4},  {1, 4, 0, true, 1, 4},    {1, 5, 0, true, 0, 1},
      {1, -5, 1, true, 0, 1},    {1, 3, 2, true, 0, 1},    {1, 3, 0, false, 1, 1},
      {1, 9, 0, false, 1, 1},    {1, 3, 2, false, 0, 1},
  };
  for (const Case &c : cases) {
    const SpeedStep s = SpeedAfterSet(c.level, c.asked, c.open_mode, c.speed_ctrl);
    EXPECT_EQ(s.result, c.result) << c.asked << " in mode " << c.open_mode;
    EXPECT_EQ(s.level, c.after) << c.asked << " in mode " << c.open_mode;
  }
}

// 75 frames of 40 ms, a key frame every 10.
FileFacts Known() {
  FileFacts f;
  f.opens = FileFacts::Opens::kYes;
  f.totals_known = true;
  f.total_frames = 74;
  f.total_time_ms = 2960;
  f.key_interval = 10;
  f.frame_ms = 40;
  return f;
}

TEST(PortModel, KeyFrameLookupsCountTheBoundAsTheirModeSays) {
  using L = PortModel::Lookup;
  struct Case {
    L lookup;
    uint32_t mode, value;
    std::optional<uint32_t> index;  // nothing: the lookup fails
  };
  const Case cases[] = {
      {L::kPrev, 1, 25, 20},    {L::kPrev, 1, 30, 30},    {L::kPrev, 1, 99, 70},
      {L::kPrev, 2, 0, 0},      {L::kPrev, 2, 400, 0},    {L::kPrev, 2, 401, 10},
      {L::kPrev, 2, 3999, 70},  {L::kNext, 1, 30, 40},    {L::kNext, 1, 74, 70},
      {L::kNext, 2, 400, 10},   {L::kNext, 2, 1, 10},     {L::kNext, 2, 2900, 70},
      {L::kNextEx, 1, 59, 60},  {L::kNextEx, 1, 60, {}},  {L::kNextEx, 2, 2400, 60},
      {L::kNextEx, 2, 2401, {}}, {L::kNextEx, 2, 0, 0},
  };
  PortModel m;
  m.Reset(TavroSysHead{});
  EXPECT_EQ(m.KeyFrameLookup(10, 1, L::kPrev).result, Predicted(0));  // nothing open
  m.OpenFile(Known(), 1);
  for (const Case &c : cases) {
    const PortModel::KeyFrameAnswer a = m.KeyFrameLookup(c.value, c.mode, c.lookup);
    EXPECT_EQ(a.result, Predicted(c.index ? 1 : 0)) << c.value << " in mode " << c.mode;
    if (c.index) {
      EXPECT_EQ(a.index, *c.index) << c.value << " in mode " << c.mode;
      EXPECT_EQ(a.time_ms, *c.index * 40) << c.value << " in mode " << c.mode;
    }
  }
}

TEST(PortModel, RequestsArePredictedOnlyWhileNoneCanBePending) {
  PortModel m;
  m.Reset(TavroSysHead{});
  EXPECT_EQ(m.OneByOne(), Predicted(0));  // no play thread
  EXPECT_EQ(m.OpenFile(Known(), 1), Predicted(1));
  m.Play();
  EXPECT_EQ(m.SetCurrentFrameNum(10, 1), Predicted(1));
  EXPECT_EQ(m.SetCurrentFrameNum(75, 0), Predicted(0));  // beyond the last frame
  // The go-to may still be pending, or served already.
  EXPECT_EQ(m.OneByOneBack(), std::nullopt);
  EXPECT_EQ(m.SetPlayPos(0), std::nullopt);
  EXPECT_EQ(m.SetPlayPos(1), std::nullopt);
  // SetPlayPos gave 1: none was pending, and only the owner posts them.
  EXPECT_EQ(m.OneByOne(), Predicted(1));
  EXPECT_EQ(m.SetPlayedTimeEx(2960, 0), std::nullopt);
  // Stop drops what is left; without a thread a go-to seeks at once.
  m.Stop();
  EXPECT_EQ(m.SetPlayPos(1), Predicted(1));
  EXPECT_EQ(m.SetPlayedTimeEx(2960, 1), Predicted(1));
  EXPECT_EQ(m.SetPlayedTimeEx(2961, 0), Predicted(0));
  m.Play();
  EXPECT_EQ(m.OneByOneBack(), Predicted(1));
}

TEST(PortModel, ARecordingLeftUnderAClosedStreamIsStillClosedByCloseFile) {
  PortModel m;
  m.Reset(TavroSysHead{});
  EXPECT_EQ(m.CloseFile(), Predicted(0));
  m.OpenFile(Known(), 1);
  m.SetStreamOpenMode(0);
  EXPECT_EQ(m.OpenStream(TavroSysHead{0xAA010000u, 3, {}}), Predicted(1));
  EXPECT_EQ(m.CloseStream(), Predicted(1));
  EXPECT_EQ(m.GetFileTotalFrames(), Predicted(74));  // the reader still holds it
  EXPECT_EQ(m.PlayedValue(), Predicted(0));
  EXPECT_EQ(m.CloseFile(), Predicted(1));
  EXPECT_EQ(m.CloseFile(), Predicted(0));
  EXPECT_EQ(m.GetFileTotalFrames(), Predicted(0));
}

TEST(PortModel, AnUnregisteredCallbackIsPermittedUntilThePortsThreadsAreGone) {
  PortModel m;
  m.Reset(TavroSysHead{});
  m.WillRegister(true, false, false);
  m.SetDisplayCallBack(true);
  m.WillRegister(false, true, false);
  m.SetDecCallBack(true);
  m.Play();
  m.SetDisplayCallBack(false);
  m.SetDecCallBack(false);
  EXPECT_TRUE(m.permits().display);  // one may be on its way
  EXPECT_TRUE(m.permits().decode);
  m.Stop();
  EXPECT_FALSE(m.permits().display);
  EXPECT_FALSE(m.permits().decode);
  // Stop also ends decode-callback mode: a registration made before it
  // counts no more.
  m.WillRegister(false, true, false);
  m.SetDecCallBack(true);
  m.Stop();
  EXPECT_FALSE(m.permits().decode);
}

}  // namespace
}  // namespace tavro::test

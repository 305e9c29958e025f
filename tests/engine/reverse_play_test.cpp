// Backward play at full rate: every picture before the current one once, in
// descending order, each equal to FFmpeg's decode of its frame, across the
// boundaries of the groups of pictures; pieces of a group larger than the
// memory bound; the first picture, the way back to forward, and the
// direction's own rules.
#include <gtest/gtest.h>

#include <thread>

#include "engine/reverse_play.h"
#include "playback_fixture.h"

namespace tavro::enginetest {
namespace {

// The frame index of each picture among FFmpeg's (-1: none of them).
std::vector<int> Indexes(const std::vector<Picture> &pictures, const std::vector<Picture> &seen) {
  std::vector<int> out;
  for (const Picture &p : seen) out.push_back(FindPicture(pictures, p));
  return out;
}

std::vector<int> Descending(int from, int to) {
  std::vector<int> v;
  for (int i = from; i >= to; --i) v.push_back(i);
  return v;
}

struct ReverseCase {
  const char *name;
  uint32_t frames;
  int gop;
  int32_t start;       // -1: direction set before Play (from the last picture); else go there first
  int32_t level;
  uint32_t count;      // pictures checked
  bool decode_callbacks;
  size_t bytes = 0;    // the memory bound; 0: the library's
};

void PrintTo(const ReverseCase &c, std::ostream *os) { *os << c.name; }

class ReverseFixture : public PlaybackTest {
 protected:
  void TearDown() override {
    SetReverseBytes(0);
    PlaybackTest::TearDown();
  }
  // Pictures the port handed out from entry `from` of the log on (the
  // plain decode callback's only, in decode-callback mode).
  std::vector<Picture> Seen(bool decoded, size_t from) {
    std::lock_guard<std::mutex> lock(Log().m);
    std::vector<Picture> out;
    if (decoded) {
      for (size_t i = from; i < Log().decoded.size(); ++i)
        if (!Log().decoded[i].extended) out.push_back(Log().decoded[i].picture);
    } else {
      for (size_t i = from; i < Log().shown.size(); ++i) out.push_back(Log().shown[i].picture);
    }
    return out;
  }
  // Entries of the log, and waiting for more.
  size_t Count(bool decoded) { return decoded ? Log().DecodedCount() : Log().ShownCount(); }
  bool WaitCount(bool decoded, size_t n) {
    return Log().WaitFor([&](CallbackLog &l) { return (decoded ? l.decoded.size() : l.shown.size()) >= n; },
                         2000);
  }
};

class Reverse : public ReverseFixture, public testing::WithParamInterface<ReverseCase> {};

TEST_P(Reverse, EveryPictureOnceDescendingAndExact) {
  const ReverseCase &c = GetParam();
  SetReverseBytes(c.bytes);
  ResetReversePeak();
  writer::SynthOptions o = Small(c.frames, kStreamVideo);
  o.gop = c.gop;
  Recording rec(o);
  const std::vector<Picture> pictures = rec.FfmpegPictures();
  ASSERT_EQ(pictures.size(), c.frames);
  test::TempFile file("engine_reverse", ".rec");
  rec.Save(file);
  MakeWindow(rec.width, rec.height);
  TAVRO_MP4Play_SetFileEndMsg(port_, window_, kEndMsg);
  ASSERT_EQ(TAVRO_MP4Play_OpenFile(port_, file.c_str()), 1);
  const bool dec = c.decode_callbacks;
  if (dec) {
    ASSERT_EQ(TAVRO_MP4Play_SetDecCallBack(port_, &OnDecode), 1);
    ASSERT_EQ(TAVRO_MP4Play_SetDecCallBackEx(port_, &OnDecodeEx), 1);
  } else {
    ASSERT_EQ(TAVRO_MP4Play_SetDisplayCallBack(port_, &OnDisplay), 1);
  }
  int top = static_cast<int>(c.frames) - 1;
  size_t from = 0;
  if (c.start < 0) {
    ASSERT_EQ(TAVRO_MP4Play_SetPlayDirection(port_, -1), 1);
    ASSERT_EQ(TAVRO_MP4Play_Play(port_, window_), 1);
    ASSERT_EQ(TAVRO_MP4Play_SetPlaySpeed(port_, c.level), 1);
  } else {
    ASSERT_EQ(TAVRO_MP4Play_Play(port_, window_), 1);
    ASSERT_EQ(TAVRO_MP4Play_Pause(port_, 1), 1);
    ASSERT_EQ(TAVRO_MP4Play_SetCurrentFrameNum(port_, uint32_t(c.start)), 1);
    const auto end = Clock::now() + std::chrono::milliseconds(kPlayTimeoutMs);
    while (TAVRO_MP4Play_GetCurrentFrameNum(port_) != uint32_t(c.start) ||
           Port(port_).bGotoFrameReq.load() != 0) {
      ASSERT_LT(Clock::now(), end);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(TAVRO_MP4Play_SetPlaySpeed(port_, c.level), 1);
    ASSERT_EQ(TAVRO_MP4Play_SetPlayDirection(port_, -1), 1);
    from = Count(dec);
    ASSERT_EQ(TAVRO_MP4Play_Pause(port_, 0), 1);
    top = c.start - 1;
  }
  int32_t direction = 0;
  ASSERT_EQ(TAVRO_MP4Play_GetPlayDirection(port_, &direction), 1);
  EXPECT_EQ(direction, -1);
  // A paused port refreshes its picture: those before the run are of the
  // picture gone to, those after it of the first picture.
  auto run = [&] {
    std::vector<int> seen = Indexes(pictures, Seen(dec, from));
    while (!dec && !seen.empty() && seen.front() == top + 1) seen.erase(seen.begin());
    return seen;
  };
  size_t entries = Count(dec);
  std::vector<int> seen = run();
  for (const auto end = Clock::now() + std::chrono::milliseconds(kPlayTimeoutMs);
       seen.size() < c.count && Clock::now() < end; seen = run()) {
    WaitCount(dec, entries + 1);
    entries = Count(dec);
  }
  const bool to_first = top - int(c.count) + 1 == 0;
  if (to_first) {
    ASSERT_TRUE(WaitForEnd());
    seen = run();
  }
  ASSERT_GE(seen.size(), c.count);
  if (to_first) {
    for (size_t i = c.count; i < seen.size(); ++i) EXPECT_EQ(seen[i], 0) << "after the first picture";
  }
  seen.resize(c.count);
  EXPECT_EQ(seen, Descending(top, top - int(c.count) + 1));
  if (to_first) {
    EXPECT_EQ(Port(port_).bPause.load(), 1);
    EXPECT_EQ(TAVRO_MP4Play_GetCurrentFrameNum(port_), 0u);
    EXPECT_FALSE(x().WaitClientMessage(window_, 300)) << "a second end message";
  }
  if (c.bytes) {
    EXPECT_LE(ReversePeakBytes(), c.bytes);
  }
}

// 176 x 144 pictures are 38016 bytes: a bound of 20 of them makes pieces of
// 20, so a 25-frame group is shown in two and a 60-frame group in three.
constexpr size_t kTwentyPictures = 20 * 38016;

const ReverseCase kReverseCases[] = {
    {"from_the_end_level_0", 60, 25, -1, 0, 60, false},
    {"from_the_end_level_2", 60, 25, -1, 2, 60, false},
    {"from_the_middle_level_minus_2", 60, 25, 37, -2, 16, false},
    {"from_a_key_frame_level_0", 60, 25, 50, 0, 50, false},
    {"decode_callbacks_from_the_end", 60, 25, -1, 0, 60, true},
    {"decode_callbacks_from_the_middle", 60, 25, 30, 0, 30, true},
    {"long_groups_in_pieces", 75, 60, -1, 2, 75, false, kTwentyPictures},
    {"pieces_from_the_middle_decode_callbacks", 60, 25, 44, 0, 44, true, kTwentyPictures},
};

INSTANTIATE_TEST_SUITE_P(Table, Reverse, testing::ValuesIn(kReverseCases),
                         [](const auto &info) { return std::string(info.param.name); });

class ReverseControl : public ReverseFixture {};

TEST_F(ReverseControl, ForwardAgainFromThePictureShown) {
  Recording rec(Small(80, kStreamVideo));
  const std::vector<Picture> pictures = rec.FfmpegPictures();
  test::TempFile file("engine_reverse_turn", ".rec");
  ASSERT_TRUE(PlayFile(rec, file));
  ASSERT_TRUE(WaitShown(40));
  ASSERT_EQ(TAVRO_MP4Play_SetPlayDirection(port_, -1), 1);
  ASSERT_TRUE(WaitShown(55));
  ASSERT_EQ(TAVRO_MP4Play_Pause(port_, 1), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const uint32_t at = TAVRO_MP4Play_GetCurrentFrameNum(port_);
  const size_t from = Log().ShownCount();
  ASSERT_EQ(TAVRO_MP4Play_SetPlayDirection(port_, 1), 1);
  ASSERT_EQ(TAVRO_MP4Play_Pause(port_, 0), 1);
  ASSERT_TRUE(WaitShown(from + 15));
  std::vector<int> seen = Indexes(pictures, Seen(false, from));
  while (!seen.empty() && seen.front() == int(at)) seen.erase(seen.begin());  // refreshes
  ASSERT_GE(seen.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(seen[i], int(at) + 1 + i);
}

TEST_F(ReverseControl, DirectionRules) {
  Recording rec(Small(30, kStreamVideo));
  test::TempFile file("engine_reverse_rules", ".rec");
  rec.Save(file);
  int32_t d = 0;
  EXPECT_EQ(TAVRO_MP4Play_SetPlayDirection(port_, -1), 0);  // closed
  ASSERT_EQ(TAVRO_MP4Play_OpenFile(port_, file.c_str()), 1);
  for (int32_t bad : {0, 2, -2, 100}) EXPECT_EQ(TAVRO_MP4Play_SetPlayDirection(port_, bad), 0);
  EXPECT_EQ(TAVRO_MP4Play_GetPlayDirection(port_, nullptr), 0);
  ASSERT_EQ(TAVRO_MP4Play_SetPlayDirection(port_, -1), 1);
  ASSERT_EQ(TAVRO_MP4Play_GetPlayDirection(port_, &d), 1);
  EXPECT_EQ(d, -1);
  ASSERT_EQ(TAVRO_MP4Play_Stop(port_), 1);
  ASSERT_EQ(TAVRO_MP4Play_GetPlayDirection(port_, &d), 1);
  EXPECT_EQ(d, 1);
  ASSERT_EQ(TAVRO_MP4Play_SetPlayDirection(port_, -1), 1);
  ASSERT_EQ(TAVRO_MP4Play_OpenFile(port_, file.c_str()), 1);
  ASSERT_EQ(TAVRO_MP4Play_GetPlayDirection(port_, &d), 1);
  EXPECT_EQ(d, 1);
  ASSERT_EQ(TAVRO_MP4Play_CloseFile(port_), 1);
  ASSERT_TRUE(PlayStream(rec, 1));
  EXPECT_EQ(TAVRO_MP4Play_SetPlayDirection(port_, -1), 0);
  ASSERT_EQ(TAVRO_MP4Play_GetPlayDirection(port_, &d), 1);
  EXPECT_EQ(d, 1);
}

}  // namespace
}  // namespace tavro::enginetest

namespace tavro::enginetest {
namespace {

class ReverseSeek : public ReverseFixture {};

// Backward play gives up each picture once shown; a go-to back up into the
// frames already shown finds them decoded again, not skipped.
TEST_F(ReverseSeek, GoingBackUpShowsThePicturesAgain) {
  SetReverseBytes(20 * 38016);  // pieces of 20: 40-59, 20-39, 0-19
  writer::SynthOptions o = Small(60, kStreamVideo);
  o.gop = 60;
  Recording rec(o);
  const std::vector<Picture> pictures = rec.FfmpegPictures();
  test::TempFile file("engine_reverse_seek", ".rec");
  rec.Save(file);
  MakeWindow(rec.width, rec.height);
  ASSERT_EQ(TAVRO_MP4Play_OpenFile(port_, file.c_str()), 1);
  ASSERT_EQ(TAVRO_MP4Play_SetDisplayCallBack(port_, &OnDisplay), 1);
  ASSERT_EQ(TAVRO_MP4Play_SetPlayDirection(port_, -1), 1);
  ASSERT_EQ(TAVRO_MP4Play_Play(port_, window_), 1);
  ASSERT_TRUE(WaitShown(8));
  ASSERT_EQ(TAVRO_MP4Play_Pause(port_, 1), 1);
  ASSERT_LT(TAVRO_MP4Play_GetCurrentFrameNum(port_), 54u);
  ASSERT_GE(TAVRO_MP4Play_GetCurrentFrameNum(port_), 40u);  // still in the top piece
  ASSERT_EQ(TAVRO_MP4Play_SetCurrentFrameNum(port_, 55), 1);
  const auto end = Clock::now() + std::chrono::milliseconds(kPlayTimeoutMs);
  while (TAVRO_MP4Play_GetCurrentFrameNum(port_) != 55 || Port(port_).bGotoFrameReq.load() != 0) {
    ASSERT_LT(Clock::now(), end);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const size_t from = Log().ShownCount();
  ASSERT_EQ(TAVRO_MP4Play_Pause(port_, 0), 1);
  ASSERT_TRUE(WaitShown(from + 12));
  std::vector<int> seen = Indexes(pictures, Seen(false, from));
  while (!seen.empty() && seen.front() == 55) seen.erase(seen.begin());  // refreshes
  ASSERT_GE(seen.size(), 10u);
  seen.resize(10);
  EXPECT_EQ(seen, Descending(54, 45));
}

}  // namespace
}  // namespace tavro::enginetest

// Positioning the readers: the key-frame lookups, SeekKeyFrame, SyncAudioPos,
// positions beyond 2^31, a file that grows while it is read, and the two
// readers working from two threads.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>

#include "file/mp4_file.h"
#include "recording_fixture.h"

namespace {

using namespace tavro;
using namespace tavro::filetest;

// Real H.264 with sound: key frames at frame indexes 0, 25, 50 and at 0,
// 1000, 2000 ms; 75 video frames, so the totals are 74 frames and 2960 ms.
class Mp4FileSeek : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    file_ = new TempFile("seek");
    ASSERT_TRUE(writer::SynthesizeRecordingFile(SmallSynth(75, kStreamVideoAudio), file_->str()));
  }
  static void TearDownTestSuite() {
    delete file_;
    file_ = nullptr;
  }
  void SetUp() override {
    reader_ = NewReader();
    ASSERT_EQ(reader_->Open(file_->c_str(), 0), 1);
  }

  FrameHead NextVideo() {
    std::vector<uint8_t> buf(kMaxVideoPayload);
    uint32_t w = 0, h = 0, length = 0;
    FrameHead head{};
    EXPECT_EQ(reader_->ReadVideoFrame(&w, &h, buf.data(), &length, &head), 1);
    return head;
  }
  std::optional<FrameHead> NextAudio() {
    uint8_t buf[kMaxAudioPayload];
    uint32_t length = 0;
    FrameHead head{};
    if (!reader_->ReadAudioFrame(&length, buf, &head)) return std::nullopt;
    return head;
  }

  static TempFile *file_;
  std::unique_ptr<CMP4File> reader_;
};
TempFile *Mp4FileSeek::file_ = nullptr;

TEST_F(Mp4FileSeek, Totals) {
  EXPECT_EQ(reader_->TotalFrames(), 74u);
  EXPECT_EQ(reader_->TotalTime(), 2960u);
  ASSERT_EQ(reader_->KeyFrameCount(), 3u);
}

enum class Lookup { Prev, Next, Ex };

TEST_F(Mp4FileSeek, KeyFrameLookups) {
  struct Case {
    Lookup lookup;
    uint32_t mode;
    uint32_t value;
    std::optional<uint32_t> frame_index;  // nothing: the lookup fails
  };
  const uint32_t I = kLookupFrameIndex, T = kLookupTime;
  const Case cases[] = {
      // By frame index: a key frame at the value counts as at or before it.
      {Lookup::Prev, I, 0, 0},    {Lookup::Prev, I, 24, 0},    {Lookup::Prev, I, 25, 25},
      {Lookup::Prev, I, 49, 25},  {Lookup::Prev, I, 60, 50},   {Lookup::Prev, I, 1000, 50},
      {Lookup::Next, I, 0, 25},   {Lookup::Next, I, 25, 50},   {Lookup::Next, I, 60, 50},
      {Lookup::Next, I, 1000, 50},
      {Lookup::Ex, I, 0, 25},     {Lookup::Ex, I, 24, 25},     {Lookup::Ex, I, 25, {}},
      {Lookup::Ex, I, 60, {}},    {Lookup::Ex, I, 1000, {}},
      // By time: a key frame at the value counts as at or after it.
      {Lookup::Prev, T, 0, 0},    {Lookup::Prev, T, 1000, 0},  {Lookup::Prev, T, 1001, 25},
      {Lookup::Prev, T, 2000, 25}, {Lookup::Prev, T, 2001, 50}, {Lookup::Prev, T, 99999, 50},
      {Lookup::Next, T, 0, 0},    {Lookup::Next, T, 1, 25},    {Lookup::Next, T, 1000, 25},
      {Lookup::Next, T, 2001, 50}, {Lookup::Next, T, 99999, 50},
      {Lookup::Ex, T, 0, 0},      {Lookup::Ex, T, 1, 25},      {Lookup::Ex, T, 1000, 25},
      {Lookup::Ex, T, 1001, {}},  {Lookup::Ex, T, 2000, {}},
      // Any mode other than 1 is a time.
      {Lookup::Prev, 0, 1001, 25}, {Lookup::Next, 7, 1, 25},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "lookup " << static_cast<int>(c.lookup) << " mode "
                                    << c.mode << " value " << c.value);
    KeyFramePos e{0xDEAD, 0xBEEF, 0xF00D};
    TAVRO_BOOL ok = 0;
    switch (c.lookup) {
      case Lookup::Prev: ok = reader_->GetPrevKeyFrame(c.value, c.mode, &e); break;
      case Lookup::Next: ok = reader_->GetNextKeyFrame(c.value, c.mode, &e); break;
      case Lookup::Ex:
        reader_->Lock();
        ok = reader_->GetKeyFrameEx(c.value, c.mode, &e);
        break;
    }
    ASSERT_EQ(ok, c.frame_index ? 1 : 0);
    if (!c.frame_index) {
      EXPECT_EQ(e.nFrameIndex, 0xDEADu);  // untouched
      continue;
    }
    EXPECT_EQ(e.nFrameIndex, *c.frame_index);
    EXPECT_EQ(e.nTime, *c.frame_index * 40);
  }
  // GetKeyFrameEx gave the lock back on every path: another thread takes it.
  std::thread other([&] { EXPECT_TRUE(reader_->IsOpen()); });
  other.join();
}

TEST_F(Mp4FileSeek, LookupsFailWhenNothingIsOpen) {
  reader_->Close();
  KeyFramePos e{};
  EXPECT_EQ(reader_->GetPrevKeyFrame(0, kLookupFrameIndex, &e), 0);
  EXPECT_EQ(reader_->GetNextKeyFrame(0, kLookupTime, &e), 0);
  reader_->Lock();
  EXPECT_EQ(reader_->GetKeyFrameEx(0, kLookupFrameIndex, &e), 0);
  EXPECT_EQ(reader_->SeekKeyFrame(0, kLookupFrameIndex), 0);
  reader_->SyncAudioPos();
  reader_->Rewind();
  EXPECT_FALSE(reader_->IsOpen());
}

TEST_F(Mp4FileSeek, SeekDeliversTheKeyFrameAndMovesTheAudioPosition) {
  struct Case {
    uint32_t value, mode;
    uint32_t key_frame;
  };
  for (const Case c : {Case{30, kLookupFrameIndex, 25}, Case{74, kLookupFrameIndex, 50},
                       Case{0, kLookupTime, 0}, Case{1500, kLookupTime, 25},
                       Case{60, kLookupFrameIndex, 50}, Case{0, kLookupFrameIndex, 0}}) {
    SCOPED_TRACE(testing::Message() << c.value << " mode " << c.mode);
    ASSERT_EQ(reader_->SeekKeyFrame(c.value, c.mode), 1);
    const FrameHead video = NextVideo();
    EXPECT_EQ(video.nFrameType, kFrameTypeKey);
    EXPECT_EQ(video.nFrameNum, c.key_frame);
    EXPECT_EQ(NextVideo().nFrameNum, c.key_frame + 1);
    // Video with audio: the audio position went to the key frame as well.
    const auto audio = NextAudio();
    ASSERT_TRUE(audio);
    EXPECT_EQ(FrameTimeDiff(*audio, reader_->FirstHead()), c.key_frame * 40);
  }
}

TEST_F(Mp4FileSeek, SyncAudioPosFollowsTheVideoPosition) {
  for (int i = 0; i < 40; ++i) NextVideo();  // frames 0..39
  EXPECT_EQ(NextAudio()->nSecond, reader_->FirstHead().nSecond);  // still at the start
  reader_->SyncAudioPos();
  const auto audio = NextAudio();
  ASSERT_TRUE(audio);
  // The first audio frame after video frame 39: the one of the same time,
  // which the writer put right after it.
  EXPECT_EQ(FrameTimeDiff(*audio, reader_->FirstHead()), 39u * 40);
}

TEST(Mp4FileSeekTypes, SeekLeavesTheAudioPositionOfOtherStreamTypes) {
  for (const uint32_t type : {kStreamVideo, kStreamAudio, kStreamVideoAudio}) {
    SCOPED_TRACE(type);
    Layout l(type);
    l.Key(0, 0, 2000);
    l.Audio(1, 0);
    l.Audio(2, 40);
    l.Key(3, 80, 2000);
    l.Audio(4, 80);
    l.Video(5, 120);
    TempFile file;
    l.Save(file);
    auto reader = NewReader();
    ASSERT_EQ(reader->Open(file.c_str(), 0), 1);
    uint8_t buf[kMaxAudioPayload];
    uint32_t length = 0;
    FrameHead head{};
    ASSERT_EQ(reader->ReadAudioFrame(&length, buf, &head), 1);
    EXPECT_EQ(head.nFrameNum, 1u);
    ASSERT_EQ(reader->SeekKeyFrame(3, kLookupFrameIndex), 1);
    ASSERT_EQ(reader->ReadAudioFrame(&length, buf, &head), 1);
    EXPECT_EQ(head.nFrameNum, type == kStreamVideoAudio ? 4u : 2u);
  }
}

// A key frame whose header lies beyond 2^31: a sparse file whose second
// frame's payload spans the hole, so the index reaches the far frames.
TEST(Mp4FileFar, SeekBeyondTwoGibibytesForBothReadPositions) {
  const uint64_t far = (uint64_t{1} << 31) + 4096;
  TempFile file;
  Layout head(kStreamVideoAudio);
  head.Key(0, 0, 100);
  const uint64_t spanning = head.size();
  head.RawFrame(Layout::Head(0, 1, 40, static_cast<uint32_t>(far - spanning - kFrameHeadSize)), 0);
  head.Save(file);
  Layout tail(kStreamVideoAudio);
  tail.Key(2, 80, 100);
  tail.Audio(3, 80);
  tail.Video(4, 120);
  tail.Key(5, 160, 100);
  tail.Audio(6, 160);
  tail.Video(7, 200);
  const std::vector<uint8_t> frames(tail.bytes().begin() + kSysHeadSize, tail.bytes().end());
  std::filesystem::resize_file(file.path, far);
  WriteAt(file, far, frames);

  auto reader = NewReader();
  ASSERT_EQ(reader->Open(file.c_str(), 0), 1);
  EXPECT_EQ(reader->TotalFrames(), 7u);
  ASSERT_EQ(reader->KeyFrameCount(), 3u);
  KeyFramePos e{};
  ASSERT_TRUE(reader->KeyFrameAt(1, &e));
  EXPECT_EQ(e.nFilePos, far + kFrameHeadSize);

  struct Case {
    uint32_t frame_index;
    uint32_t key_frame, next_audio;
  };
  for (const Case c : {Case{3, 2, 3}, Case{6, 5, 6}}) {
    ASSERT_EQ(reader->SeekKeyFrame(c.frame_index, kLookupFrameIndex), 1);
    EXPECT_GE(reader->VideoReadPosition(), far);
    EXPECT_EQ(reader->AudioReadPosition(), reader->VideoReadPosition());
    std::vector<uint8_t> buf(kMaxVideoPayload);
    uint32_t w = 0, h = 0, length = 0;
    FrameHead fh{};
    ASSERT_EQ(reader->ReadVideoFrame(&w, &h, buf.data(), &length, &fh), 1);
    EXPECT_EQ(fh.nFrameNum, c.key_frame);
    EXPECT_EQ(fh.nFrameType, kFrameTypeKey);
    ASSERT_EQ(reader->ReadAudioFrame(&length, buf.data(), &fh), 1);
    EXPECT_EQ(fh.nFrameNum, c.next_audio);
  }
  // And back to the start.
  ASSERT_EQ(reader->SeekKeyFrame(0, kLookupFrameIndex), 1);
  EXPECT_EQ(reader->VideoReadPosition(), kSysHeadSize);
}

TEST(Mp4FileGrowing, ReadersFollowAFileThatGrows) {
  Layout l(kStreamVideoAudio);
  l.Key(0, 0, 2000);
  l.Audio(1, 0);
  l.Key(2, 40, 2000);
  l.Audio(3, 40);
  l.Video(4, 80, 100);  // the last frame at open
  TempFile file;
  l.Save(file);
  auto reader = NewReader();
  ASSERT_EQ(reader->Open(file.c_str(), 0), 1);
  EXPECT_EQ(FrameNums(ReadAllVideo(*reader)), (std::vector<uint32_t>{0, 2, 4}));

  Layout more(kStreamVideoAudio);
  more.Video(5, 120);
  more.Audio(6, 120);
  more.Key(7, 160, 500);
  more.Audio(8, 160);
  AppendTo(file, std::vector<uint8_t>(more.bytes().begin() + kSysHeadSize, more.bytes().end()));

  EXPECT_EQ(FrameNums(ReadAllVideo(*reader)), (std::vector<uint32_t>{5, 7}));
  // The audio reader passes frame 4, which ends at the size found at open,
  // and frame 5, which ends beyond it.
  EXPECT_EQ(FrameNums(ReadAllAudio(*reader)), (std::vector<uint32_t>{1, 3, 6, 8}));
  // Index and totals stay those found at open.
  EXPECT_EQ(reader->TotalFrames(), 4u);
  EXPECT_EQ(reader->KeyFrameCount(), 2u);
}

TEST(Mp4FileThreads, VideoAudioAndLookupsFromThreeThreads) {
  const writer::SynthOptions options = SmallSynth(100, kStreamVideoAudio);
  TempFile file;
  ASSERT_TRUE(writer::SynthesizeRecordingFile(options, file.str()));
  auto reader = NewReader();
  ASSERT_EQ(reader->Open(file.c_str(), 0), 1);
  std::atomic<bool> done{false};
  std::vector<uint32_t> video, audio;
  std::thread v([&] {
    for (const auto &f : ReadAllVideo(*reader)) video.push_back(f.head.nFrameNum);
  });
  std::thread a([&] {
    for (const auto &f : ReadAllAudio(*reader)) audio.push_back(FrameTimeDiff(f.head, reader->FirstHead()));
  });
  std::thread q([&] {
    KeyFramePos e{};
    for (uint32_t i = 0; !done; i = (i + 7) % 100) {
      EXPECT_EQ(reader->GetPrevKeyFrame(i, kLookupFrameIndex, &e), 1);
      EXPECT_EQ(e.nFrameIndex, i / 25 * 25);
    }
  });
  v.join();
  a.join();
  done = true;
  q.join();
  ASSERT_EQ(video.size(), 100u);
  for (uint32_t i = 0; i < video.size(); ++i) EXPECT_EQ(video[i], i);
  ASSERT_EQ(audio.size(), 100u);
  for (uint32_t k = 0; k < audio.size(); ++k) EXPECT_EQ(audio[k], 40 * k);
}

}  // namespace

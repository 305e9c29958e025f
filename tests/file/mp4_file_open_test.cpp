// Opening a recording: the size limits, the system header search, the short
// open, the totals from the tail, the key-frame index and the index-ready
// callback.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "file/mp4_file.h"
#include "recording_fixture.h"

namespace {

using namespace tavro;
using namespace tavro::filetest;

// Two key frames and two other video frames, the last one padded so that
// the file is exactly `total` bytes.
Layout TwoKeyFile(uint64_t total, uint32_t stream_type = kStreamVideoAudio) {
  Layout l(stream_type);
  l.Key(0, 0, 100);
  l.Video(1, 40, 60);
  l.Key(2, 80, 100);
  const uint64_t used = l.size() + kFrameHeadSize;
  l.Video(3, 120, static_cast<uint32_t>(total - used));
  EXPECT_EQ(l.size(), total);
  return l;
}

TEST(Mp4FileOpen, FileSizeLimits) {
  struct Case {
    uint64_t size;
    bool opens;
  };
  for (const Case c : {Case{4095, false}, Case{4096, true}, Case{20000, true}}) {
    SCOPED_TRACE(c.size);
    TempFile file;
    TwoKeyFile(c.size).Save(file);
    auto reader = NewReader();
    EXPECT_EQ(reader->Open(file.c_str(), 0), c.opens ? 1 : 0);
    EXPECT_EQ(reader->IsOpen(), c.opens);
    if (!c.opens) continue;
    EXPECT_EQ(reader->TotalFrames(), 3u);
    EXPECT_EQ(reader->TotalTime(), 120u);
    ASSERT_EQ(reader->KeyFrameCount(), 2u);
    KeyFramePos e{};
    ASSERT_TRUE(reader->KeyFrameAt(0, &e));
    EXPECT_EQ(e.nFrameIndex, 0u);
    EXPECT_EQ(e.nTime, 0u);
    EXPECT_EQ(e.nFilePos, kSysHeadSize + kFrameHeadSize);
    ASSERT_TRUE(reader->KeyFrameAt(1, &e));
    EXPECT_EQ(e.nFrameIndex, 2u);
    EXPECT_EQ(e.nTime, 80u);
    EXPECT_EQ(e.nFilePos, kSysHeadSize + 136 + 96 + kFrameHeadSize);
    EXPECT_EQ(reader->VideoReadPosition(), kSysHeadSize);
    EXPECT_EQ(reader->AudioReadPosition(), kSysHeadSize);
  }
}

TEST(Mp4FileOpen, MissingFileAndNullNameFail) {
  auto reader = NewReader();
  EXPECT_EQ(reader->Open("/nonexistent/dir/file.rec", 0), 0);
  EXPECT_EQ(reader->Open(nullptr, 0), 0);
  EXPECT_FALSE(reader->IsOpen());
}

// The system header is searched for in 256-byte blocks that do not overlap:
// a code starting in a block's last four bytes is not found.
TEST(Mp4FileOpen, SystemHeaderAfterLeadingBytes) {
  struct Case {
    size_t leading;
    bool second_header_at_512;
    bool opens;
    uint32_t data_start;  // where both readers stand after the open
  };
  const Case cases[] = {
      {0, false, true, 28},    {100, false, true, 128}, {251, false, true, 279},
      {252, false, false, 0},  {254, false, false, 0},  {254, true, true, 540},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.leading << " leading bytes");
    Layout l(c.second_header_at_512 ? 4 : kStreamVideoAudio, c.leading);
    if (c.second_header_at_512) {
      l.ForeignBytes(512 - l.size());
      l.Bytes(std::vector<uint8_t>(reinterpret_cast<const uint8_t *>(&kSysHeadStartCode),
                                   reinterpret_cast<const uint8_t *>(&kSysHeadStartCode) + 4));
      const uint32_t type = kStreamVideoAudio;
      l.Bytes(std::vector<uint8_t>(reinterpret_cast<const uint8_t *>(&type),
                                   reinterpret_cast<const uint8_t *>(&type) + 4));
      l.Bytes(std::vector<uint8_t>(20, 0x22));
    }
    l.Key(0, 0, 2000);
    l.Key(1, 40, 2000);
    l.Video(2, 80, 100);
    TempFile file;
    l.Save(file);
    auto reader = NewReader();
    ASSERT_EQ(reader->Open(file.c_str(), 0), c.opens ? 1 : 0);
    if (!c.opens) continue;
    EXPECT_EQ(reader->VideoReadPosition(), c.data_start);
    EXPECT_EQ(reader->SystemHead().nStreamType, kStreamVideoAudio);
    const auto frames = ReadAllVideo(*reader);
    EXPECT_EQ(FrameNums(frames), (std::vector<uint32_t>{0, 1, 2}));
  }
}

TEST(Mp4FileOpen, ShortOpenWithOneKeyFrame) {
  Layout l(kStreamVideoAudio);
  l.Video(0, 0, 60);  // before the key frame: not counted
  const uint64_t key_at = l.Key(1, 40, 3000, 704, 576);
  for (uint32_t n = 2; n <= 5; ++n) l.Video(n, 40 * n, 300);
  TempFile file;
  l.Save(file);

  auto reader = NewReader();
  ASSERT_EQ(reader->Open(file.c_str(), 0), 1);
  EXPECT_TRUE(reader->IsIndexed());
  EXPECT_EQ(reader->KeyFrameCount(), kShortOpenKeyFrames);
  // Totals and times count from the one key frame.
  EXPECT_EQ(reader->FirstHead().nFrameNum, 1u);
  EXPECT_EQ(reader->TotalFrames(), 4u);
  EXPECT_EQ(reader->TotalTime(), 160u);
  EXPECT_EQ(reader->VideoReadPosition(), key_at);

  KeyFramePos e{1, 1, 1};
  ASSERT_EQ(reader->GetPrevKeyFrame(3, kLookupFrameIndex, &e), 1);
  EXPECT_EQ(e.nFrameIndex, 0u);
  EXPECT_EQ(e.nTime, 0u);
  EXPECT_EQ(e.nFilePos, 0u);

  // A seek through the placeholder index starts again at the key frame.
  ReadAllVideo(*reader);
  ASSERT_EQ(reader->SeekKeyFrame(3, kLookupFrameIndex), 1);
  const auto frames = ReadAllVideo(*reader);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0].head.nFrameType, kFrameTypeKey);
  EXPECT_EQ(FrameNums(frames), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
}

TEST(Mp4FileOpen, ShortOpenWithoutKeyFramesHasNoTotals) {
  Layout l(kStreamVideo);
  for (uint32_t n = 0; n < 10; ++n) l.Video(n, 40 * n, 500);
  TempFile file;
  l.Save(file);
  auto reader = NewReader();
  ASSERT_EQ(reader->Open(file.c_str(), 0), 1);
  EXPECT_EQ(reader->TotalFrames(), 0u);
  EXPECT_EQ(reader->TotalTime(), 0u);
  EXPECT_EQ(ReadAllVideo(*reader).size(), 10u);
}

TEST(Mp4FileOpen, StreamTypeIsCheckedOnlyForIndexedFiles) {
  struct Case {
    uint32_t stream_type;
    int key_frames;
    bool opens;
  };
  const Case cases[] = {{4, 2, false}, {4, 1, true}, {0, 2, false}, {1, 2, true},
                        {2, 2, true},  {3, 2, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.stream_type << ", " << c.key_frames);
    Layout l(c.stream_type);
    for (int k = 0; k < c.key_frames; ++k) l.Key(2 * k, 80 * k, 4000);
    l.Video(9, 400, 200);
    if (c.stream_type == kStreamAudio) l.Audio(10, 440, 320);
    TempFile file;
    l.Save(file);
    auto reader = NewReader();
    EXPECT_EQ(reader->Open(file.c_str(), 0), c.opens ? 1 : 0);
  }
}

// The totals come from the last video frame in the file's last 512,000
// bytes; without one, or when it is the first key frame, the open fails.
TEST(Mp4FileOpen, TotalsFromTheTail) {
  struct Case {
    const char *name;
    uint32_t stream_type;
    int audio_frames_at_end;   // audio frames after the video
    uint32_t big_last_payload;  // a last video frame this long hides the others
    bool opens;
    uint32_t total_frames;
  };
  const Case cases[] = {
      {"video last", kStreamVideoAudio, 3, 0, true, 3},
      {"tail of audio frames only", kStreamVideoAudio, 1500, 0, false, 0},
      {"audio-only file counts audio frames", kStreamAudio, 3, 0, true, 6},
      {"tail inside one payload", kStreamVideo, 0, 600000, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Layout l(c.stream_type);
    l.Key(0, 0, 2000);
    l.Video(1, 40, 200);
    l.Key(2, 80, 2000);
    l.Video(3, 120, c.big_last_payload ? c.big_last_payload : 200);
    for (int a = 0; a < c.audio_frames_at_end; ++a) l.Audio(4 + a, 160 + 40 * a, 320);
    TempFile file;
    l.Save(file);
    auto reader = NewReader();
    ASSERT_EQ(reader->Open(file.c_str(), 0), c.opens ? 1 : 0);
    if (c.opens) {
      EXPECT_EQ(reader->TotalFrames(), c.total_frames);
    }
  }
}

TEST(Mp4FileOpen, ZeroTotalFramesFails) {
  Layout l(kStreamVideo);
  l.Key(7, 0, 2000);
  l.Key(7, 0, 2000);  // the last video frame carries the first key frame's number
  TempFile file;
  l.Save(file);
  auto reader = NewReader();
  EXPECT_EQ(reader->Open(file.c_str(), 0), 0);
  EXPECT_FALSE(reader->IsOpen());
}

TEST(Mp4FileOpen, IndexGoesOnPastForeignBytesAndEndsAtItsCapacity) {
  {
    Layout l(kStreamVideo);
    l.Key(0, 0, 2000);
    l.Key(1, 40, 100);
    l.ForeignBytes(40);
    l.Key(2, 80, 2000);
    l.Video(3, 120, 100);
    TempFile file;
    l.Save(file);
    auto reader = NewReader();
    ASSERT_EQ(reader->Open(file.c_str(), 0), 1);
    EXPECT_EQ(reader->KeyFrameCount(), 3u);
    KeyFramePos after{};
    ASSERT_TRUE(reader->KeyFrameAt(2, &after));
    EXPECT_EQ(after.nFrameIndex, 2u);
    EXPECT_EQ(reader->TotalFrames(), 3u);
    EXPECT_EQ(ReadAllVideo(*reader).size(), 4u);
    // The index keeps the place it stepped over.
    const std::vector<FileDamage> damage = reader->IndexDamage();
    ASSERT_EQ(damage.size(), 1u);
    EXPECT_EQ(damage[0].kind, FileDamageKind::ForeignBytes);
    EXPECT_EQ(damage[0].bytes, 40u);
  }
  {
    Layout l(kStreamVideo);
    for (uint32_t n = 0; n <= kMaxKeyFrames; ++n) l.Key(n, 40 * n, 1);
    l.Video(kMaxKeyFrames + 1, 40 * (kMaxKeyFrames + 1), 1);
    TempFile file;
    l.Save(file);
    auto reader = NewReader();
    ASSERT_EQ(reader->Open(file.c_str(), 0), 1);
    EXPECT_EQ(reader->KeyFrameCount(), kMaxKeyFrames);
    KeyFramePos last{};
    ASSERT_TRUE(reader->KeyFrameAt(kMaxKeyFrames - 1, &last));
    EXPECT_EQ(last.nFrameIndex, kMaxKeyFrames - 1);
    EXPECT_EQ(reader->TotalFrames(), kMaxKeyFrames + 1);
  }
}

// Lengths that, added to a 32-bit position, would wrap around to the same
// header or an earlier one: the open must end, and the walks go on past the
// damaged header to the frames after it.
TEST(Mp4FileOpen, LengthsThatWouldWrapEndTheWalks) {
  struct Case {
    const char *name;
    int key_frames_before;
    uint32_t length;  // declared length of the damaged frame
    uint32_t key_count;
    uint32_t total_frames;
  };
  const Case cases[] = {
      // The tail walk ends at the damaged frame; the index walk does not,
      // and its last frame gives the totals.
      {"index: back onto its own header", 2, 0xFFFFFFFFu - 35, 2, 5},
      {"index: all ones", 2, 0xFFFFFFFFu, 2, 5},
      {"index: 256 bytes back", 2, 0xFFFFFF00u, 2, 5},
      {"probe: zero length", 1, 0, kShortOpenKeyFrames, 5},
      {"probe: 256 bytes back", 1, 0xFFFFFF00u, kShortOpenKeyFrames, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Layout l(kStreamVideo);
    uint32_t n = 0;
    for (int k = 0; k < c.key_frames_before; ++k, ++n) l.Key(n, 40 * n, 2000);
    l.RawFrame(Layout::Head(0, n, 40 * n, c.length), 60);
    ++n;
    for (; n <= 5; ++n) l.Video(n, 40 * n, 600);
    TempFile file;
    l.Save(file);
    auto reader = NewReader();
    auto opened = std::async(std::launch::async, [&] { return reader->Open(file.c_str(), 0); });
    ASSERT_EQ(opened.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the open does not end";
    ASSERT_EQ(opened.get(), 1);
    EXPECT_EQ(reader->KeyFrameCount(), c.key_count);
    EXPECT_EQ(reader->TotalFrames(), c.total_frames);
  }
}

TEST(Mp4FileOpen, FilesOfFourGibibytesOrMoreFail) {
  struct Case {
    uint64_t size;
    bool opens;
  };
  // Sparse files: the recording's frames at the start, the frames the tail
  // scan finds at the end, zeros between.
  const Case cases[] = {
      {kMaxFileSize, true},
      {uint64_t{kMaxFileSize} + 1, false},
      {(uint64_t{1} << 32) + 8192, false},  // its low 32 bits would pass
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    TempFile file;
    Layout head(kStreamVideo);
    head.Key(0, 0, 2000);
    head.Key(1, 40, 2000);
    head.Save(file);
    std::filesystem::resize_file(file.path, c.size);
    Layout tail(kStreamVideo);
    tail.Video(2, 80, 100);
    tail.Video(3, 120, 100);
    std::vector<uint8_t> frames(tail.bytes().begin() + kSysHeadSize, tail.bytes().end());
    WriteAt(file, c.size - frames.size(), frames);
    auto reader = NewReader();
    ASSERT_EQ(reader->Open(file.c_str(), 0), c.opens ? 1 : 0);
    if (!c.opens) continue;
    EXPECT_EQ(reader->TotalFrames(), 3u);
    EXPECT_EQ(reader->KeyFrameCount(), 2u);  // the index stops at the zeros
  }
}

struct CallbackLog {
  int calls = 0;
  uint32_t port = 0;
  TAVRO_USER user = 0;
  bool reader_open_inside = false;
  CMP4File *reader = nullptr;
};
CallbackLog g_log;

void TAVRO_CALL RecordCallback(uint32_t port, TAVRO_USER user) {
  ++g_log.calls;
  g_log.port = port;
  g_log.user = user;
  // The callback runs with the reader's lock held, on the opening thread:
  // the reader can be asked about the index it has just built.
  g_log.reader_open_inside = g_log.reader && g_log.reader->IsIndexed();
}

TEST(Mp4FileOpen, IndexReadyCallbackOncePerSuccessfulOpen) {
  TempFile good, bad;
  TwoKeyFile(8000).Save(good);
  TwoKeyFile(4095).Save(bad);
  auto reader = NewReader();
  g_log = {};
  g_log.reader = reader.get();
  int dummy = 0;
  const TAVRO_USER user = reinterpret_cast<TAVRO_USER>(&dummy);
  reader->SetFileRefCallBack(RecordCallback, user);

  EXPECT_EQ(reader->Open(bad.c_str(), 5), 0);
  EXPECT_EQ(g_log.calls, 0);
  ASSERT_EQ(reader->Open(good.c_str(), 5), 1);
  EXPECT_EQ(g_log.calls, 1);
  EXPECT_EQ(g_log.port, 5u);
  EXPECT_EQ(g_log.user, user);
  EXPECT_TRUE(g_log.reader_open_inside);
  // Already open: 1, the same file, no second call.
  EXPECT_EQ(reader->Open(bad.c_str(), 6), 1);
  EXPECT_EQ(g_log.calls, 1);
  // The registration survives a close; the next open calls it again.
  reader->Close();
  ASSERT_EQ(reader->Open(good.c_str(), 9), 1);
  EXPECT_EQ(g_log.calls, 2);
  EXPECT_EQ(g_log.port, 9u);
  g_log.reader = nullptr;
}

TEST(Mp4FileOpen, CloseClearsEverything) {
  TempFile file;
  TwoKeyFile(8000).Save(file);
  auto reader = NewReader();
  SysHead sys{};
  EXPECT_EQ(reader->GetSysHead(&sys), 0);
  ASSERT_EQ(reader->Open(file.c_str(), 0), 1);
  ASSERT_EQ(reader->GetSysHead(&sys), 1);
  EXPECT_EQ(sys.nStartCode, kSysHeadStartCode);
  EXPECT_EQ(sys.nStreamType, kStreamVideoAudio);
  EXPECT_EQ(reader->Close(), 1);
  EXPECT_FALSE(reader->IsOpen());
  EXPECT_FALSE(reader->IsIndexed());
  EXPECT_EQ(reader->GetSysHead(&sys), 0);
  EXPECT_EQ(reader->KeyFrameCount(), 0u);
  EXPECT_EQ(reader->TotalFrames(), 0u);
  uint8_t buffer[kMaxAudioPayload];
  uint32_t length = 7;
  FrameHead head{};
  EXPECT_EQ(reader->ReadAudioFrame(&length, buffer, &head), 0);
  EXPECT_EQ(reader->Close(), 1);  // closing a closed reader is harmless
}

}  // namespace

namespace {

using namespace tavro;
using namespace tavro::filetest;

// Frame indexes and times of every stream type count from the first key
// frame, audio-only files and short opens included.
TEST(Mp4FileOpen, FirstKeyFrameIsTheReferenceForEveryStreamType) {
  struct Case {
    uint32_t stream_type;
    int key_frames;
  };
  for (const Case c : {Case{kStreamVideo, 2}, Case{kStreamAudio, 2}, Case{kStreamVideoAudio, 2},
                       Case{kStreamAudio, 1}}) {
    SCOPED_TRACE(testing::Message() << "type " << c.stream_type << ", " << c.key_frames);
    Layout l(c.stream_type);
    l.Key(100, 1000, 4000);
    if (c.key_frames == 2) l.Key(101, 1040, 2000);
    l.Audio(104, 1160, 320);
    l.Video(105, 1200, 100);
    TempFile file;
    l.Save(file);
    auto reader = NewReader();
    ASSERT_EQ(reader->Open(file.c_str(), 0), 1);
    EXPECT_EQ(reader->FirstHead().nFrameNum, 100u);
    EXPECT_EQ(reader->TotalFrames(), 5u);
    EXPECT_EQ(reader->TotalTime(), 200u);
  }
}

}  // namespace

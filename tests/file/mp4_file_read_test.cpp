// Reading frames: the two readers on their own positions, resynchronisation
// after foreign bytes, the payload limits, cut last frames, Rewind, and
// lengths that would wrap a 32-bit position.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>

#include "file/mp4_file.h"
#include "recording_fixture.h"

namespace {

using namespace tavro;
using namespace tavro::filetest;

// Collects the damage reports a reader sends through its hook. It must stay alive as long as reads
// can still report, since the hook holds only a bare pointer to it.
struct DamageLog {
  std::vector<FileDamage> seen;
  // Static, so it converts to the plain function pointer SetDamageHook takes. The user argument
  // must be the address of a DamageLog, because the cast back is unchecked.
  static void Hook(const FileDamage &d, void *user) {
    static_cast<DamageLog *>(user)->seen.push_back(d);
  }
  // Filters by reader as well as kind, since one hook can receive reports about both readers. Each
  // comparison adds 0 or 1 to the sum.
  int Count(FileDamageKind kind, FileReaderKind reader) const {
    int n = 0;
    for (const auto &d : seen) n += d.kind == kind && d.reader == reader;
    return n;
  }
};

// Checks every header and payload against what was written, with the two readers taking turns on
// one open file. If they shared a position, each would lose frames to the other.
TEST(Mp4FileRead, InterleavedRecordingReadInOrderByEachReader) {
  const writer::SynthOptions options = SmallSynth(75, kStreamVideoAudio);
  TempFile file;
  ASSERT_TRUE(writer::SynthesizeRecordingFile(options, file.str()));
  const std::vector<writer::Frame> written = SynthFrames(options);
  std::vector<const writer::Frame *> video, audio;
  // The lists point into written, which is const and outlives them, so the pointers stay valid
  // through the comparisons below.
  for (const auto &f : written) (IsAudioFrame(f.head) ? audio : video).push_back(&f);
  ASSERT_EQ(video.size(), 75u);
  ASSERT_GT(audio.size(), 50u);

  auto reader = NewReader();
  ASSERT_EQ(reader->Open(file.c_str(), 0), 1);
  // Alternate the readers, as the play and sound threads do.
  std::vector<uint8_t> vbuf(kMaxVideoPayload), abuf(kMaxAudioPayload);
  size_t vi = 0, ai = 0;
  uint32_t width = 0, height = 0;
  // Video takes the even steps and audio the odd ones; once video is done, audio takes every step.
  // The 75 video frames end at step 148, which leaves audio up to 325 of the 400 steps.
  for (int step = 0; step < 400 && (vi < video.size() || ai < audio.size()); ++step) {
    uint32_t length = 0;
    FrameHead head{};
    if (vi < video.size() && step % 2 == 0) {
      ASSERT_EQ(reader->ReadVideoFrame(&width, &height, vbuf.data(), &length, &head), 1) << vi;
      ASSERT_EQ(std::memcmp(&head, &video[vi]->head, sizeof head), 0) << "video frame " << vi;
      ASSERT_EQ(length, video[vi]->payload.size());
      ASSERT_TRUE(std::equal(vbuf.begin(), vbuf.begin() + length, video[vi]->payload.begin()));
      ++vi;
    } else if (ai < audio.size()) {
      ASSERT_EQ(reader->ReadAudioFrame(&length, abuf.data(), &head), 1) << ai;
      ASSERT_EQ(std::memcmp(&head, &audio[ai]->head, sizeof head), 0) << "audio frame " << ai;
      ASSERT_EQ(length, audio[ai]->payload.size());
      ASSERT_TRUE(std::equal(abuf.begin(), abuf.begin() + length, audio[ai]->payload.begin()));
      ++ai;
    }
  }
  // Both counts must be complete, otherwise the loop merely ran out of steps.
  EXPECT_EQ(vi, video.size());
  EXPECT_EQ(ai, audio.size());
  // Only key frames write the size, so these values have survived the ordinary frames read after
  // the last key frame.
  EXPECT_EQ(width, 176u);
  EXPECT_EQ(height, 144u);
  // Starts at 1 so that the 0 expected below can only have been written by the failing call.
  uint32_t length = 1;
  FrameHead head{};
  EXPECT_EQ(reader->ReadVideoFrame(&width, &height, vbuf.data(), &length, &head), 0);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(reader->ReadAudioFrame(&length, abuf.data(), &head), 0);
}

TEST(Mp4FileRead, PictureSizeComesFromKeyFramesOnly) {
  Layout l(kStreamVideo);
  l.Key(0, 0, 2000, 704, 576);
  l.Frame(Layout::Head(0, 1, 40, 2000, 1920, 1080));  // bytes 24..27 mean nothing here
  l.Key(2, 80, 100, 352, 288);
  TempFile file;
  l.Save(file);
  auto reader = NewReader();
  ASSERT_EQ(reader->Open(file.c_str(), 0), 1);
  std::vector<uint8_t> buf(kMaxVideoPayload);
  uint32_t w = 1, h = 1, length = 0;
  FrameHead head{};
  ASSERT_EQ(reader->ReadVideoFrame(&w, &h, buf.data(), &length, &head), 1);
  EXPECT_EQ(w, 704u);
  EXPECT_EQ(h, 576u);
  // Marker values: the next frame is not a key frame, so the call must leave both at 7 rather than
  // store 1920 and 1080.
  w = h = 7;
  ASSERT_EQ(reader->ReadVideoFrame(&w, &h, buf.data(), &length, &head), 1);
  EXPECT_EQ(w, 7u);
  EXPECT_EQ(h, 7u);
  ASSERT_EQ(reader->ReadVideoFrame(&w, &h, buf.data(), &length, &head), 1);
  EXPECT_EQ(w, 352u);
  EXPECT_EQ(h, 288u);
}

// Foreign bytes are skipped whole, however few: with ten, the next frame's
// start code lies within the 36 bytes read where a header was expected,
// and the search starts inside them.
TEST(Mp4FileRead, ForeignBytesBetweenFrames) {
  struct Case {
    size_t gap;
    bool audio_reader;
    // Frame numbers the chosen reader must deliver, in order. Numbers run across both kinds, so
    // the other kind's frames appear as holes in the list.
    std::vector<uint32_t> nums;
  };
  const Case cases[] = {
      {40, false, {0, 2, 3, 5, 7}}, {40, true, {1, 4, 6}},
      {10, false, {0, 2, 3, 5, 7}}, {10, true, {1, 4, 6}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.gap << " bytes, " << (c.audio_reader ? "audio" : "video"));
    Layout l(kStreamVideoAudio);
    l.Key(0, 0, 2000);
    l.Audio(1, 0);
    l.Video(2, 40, 2000);
    // Taken before the foreign bytes are added, so it is the offset of the first of them, which
    // the damage report must name.
    const uint64_t gap_at = l.size();
    l.ForeignBytes(c.gap);
    l.Video(3, 80);
    l.Audio(4, 80);
    l.Key(5, 120, 100);
    l.Audio(6, 120);
    l.Video(7, 160);
    TempFile file;
    l.Save(file);
    auto reader = NewReader();
    DamageLog log;
    // Set before Open, so anything reported while opening is logged too; the checks below
    // therefore pick out the reader under test.
    reader->SetDamageHook(DamageLog::Hook, &log);
    ASSERT_EQ(reader->Open(file.c_str(), 0), 1);
    // The helper stops at the first call that returns 0, so a full list also shows that the gap is
    // skipped inside a call and does not cost a failed one.
    const auto frames = c.audio_reader ? ReadAllAudio(*reader) : ReadAllVideo(*reader);
    EXPECT_EQ(FrameNums(frames), c.nums);
    const FileReaderKind kind = c.audio_reader ? FileReaderKind::Audio : FileReaderKind::Video;
    ASSERT_EQ(log.Count(FileDamageKind::ForeignBytes, kind), 1);
    for (const auto &d : log.seen) {
      if (d.kind != FileDamageKind::ForeignBytes || d.reader != kind) continue;
      EXPECT_EQ(d.position, gap_at);
      // The report counts only the bytes up to the next start code: 10 for the short gap, although
      // 36 were read as a supposed header.
      EXPECT_EQ(d.bytes, c.gap);
    }
  }
}

// A payload of exactly the limit is delivered, and one byte more is dropped. The frames after it
// must arrive in both cases.
TEST(Mp4FileRead, PayloadLimits) {
  struct Case {
    bool audio;
    uint32_t length;
    bool delivered;
  };
  const Case cases[] = {{false, kMaxVideoPayload, true},
                        {false, kMaxVideoPayload + 1, false},
                        {true, kMaxAudioPayload, true},
                        {true, kMaxAudioPayload + 1, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.audio ? "audio " : "video ") << c.length);
    Layout l(kStreamVideoAudio);
    l.Key(0, 0, 2000);
    l.Audio(1, 0);
    l.Frame(Layout::Head(c.audio ? kFrameTypeAudio : 0, 2, 40, c.length));
    l.Key(3, 80, 2000);
    l.Audio(4, 80);
    l.Video(5, 120);
    TempFile file;
    l.Save(file);
    auto reader = NewReader();
    DamageLog log;
    reader->SetDamageHook(DamageLog::Hook, &log);
    ASSERT_EQ(reader->Open(file.c_str(), 0), 1);

    // For video this is exactly the limit, so an oversize frame has to be refused before its
    // payload is copied.
    std::vector<uint8_t> buf(kMaxVideoPayload);
    uint32_t w = 0, h = 0, length = 0;
    FrameHead head{};
    auto read = [&] {
      return c.audio ? reader->ReadAudioFrame(&length, buf.data(), &head)
                     : reader->ReadVideoFrame(&w, &h, buf.data(), &length, &head);
    };
    std::vector<uint32_t> nums;
    // A 0 from a read means either a dropped frame or the end. It counts as a drop only while the
    // log holds more oversize reports than zeros seen so far. With oversize video the calls give
    // 0, then a drop (1 report > 0 zeros), then 3 and 5, then a 0 with 1 > 1 false, which ends the
    // loop.
    int zeros_before_end = 0;
    // The longest run needs five calls, the final 0 included, so the bound only stops a reader
    // that never reaches the end.
    for (int i = 0; i < 10; ++i) {
      if (read()) {
        nums.push_back(head.nFrameNum);
        if (head.nFrameNum == 2) {
          EXPECT_EQ(length, c.length);
        }
      } else if (length == 0 && log.Count(FileDamageKind::OversizeFrame, FileReaderKind::Video) +
                                        log.Count(FileDamageKind::OversizeFrame,
                                                  FileReaderKind::Audio) >
                                    zeros_before_end) {
        ++zeros_before_end;  // the dropped frame; the reader goes on after it
      } else {
        break;
      }
    }
    const std::vector<uint32_t> expected =
        c.audio ? (c.delivered ? std::vector<uint32_t>{1, 2, 4} : std::vector<uint32_t>{1, 4})
                : (c.delivered ? std::vector<uint32_t>{0, 2, 3, 5}
                               : std::vector<uint32_t>{0, 3, 5});
    EXPECT_EQ(nums, expected);
    EXPECT_EQ(zeros_before_end, c.delivered ? 0 : 1);
  }
}

TEST(Mp4FileRead, CutLastFrameIsNotDelivered) {
  for (const bool audio : {false, true}) {
    SCOPED_TRACE(audio ? "audio" : "video");
    Layout l(kStreamVideoAudio);
    l.Key(0, 0, 2000);
    l.Audio(1, 0);
    l.Key(2, 40, 2000);
    l.Audio(3, 40);
    // The header declares 300 payload bytes but only 10 follow, so the report below must give 290
    // missing bytes.
    const FrameHead cut = Layout::Head(audio ? kFrameTypeAudio : 0, 4, 80, 300);
    l.Cut(cut, 10);
    TempFile file;
    l.Save(file);
    auto reader = NewReader();
    DamageLog log;
    reader->SetDamageHook(DamageLog::Hook, &log);
    ASSERT_EQ(reader->Open(file.c_str(), 0), 1);
    const auto frames = audio ? ReadAllAudio(*reader) : ReadAllVideo(*reader);
    EXPECT_EQ(FrameNums(frames), audio ? (std::vector<uint32_t>{1, 3}) : (std::vector<uint32_t>{0, 2}));
    const FileReaderKind kind = audio ? FileReaderKind::Audio : FileReaderKind::Video;
    ASSERT_EQ(log.Count(FileDamageKind::CutFrame, kind), 1);
    EXPECT_EQ(log.seen.back().bytes, 290u);
    // The call that met the cut frame left its header in the out record;
    // every later call returns 0 without touching anything.
    std::vector<uint8_t> buf(kMaxVideoPayload);
    // Length starts at 5 and must come back as 0, while the zeroed header must stay as it is: a
    // late call clears the length but does not hand out the cut frame's header again.
    uint32_t w = 0, h = 0, length = 5;
    FrameHead head{};
    for (int i = 0; i < 3; ++i) {
      const TAVRO_BOOL got = audio ? reader->ReadAudioFrame(&length, buf.data(), &head)
                                   : reader->ReadVideoFrame(&w, &h, buf.data(), &length, &head);
      EXPECT_EQ(got, 0);
      EXPECT_EQ(length, 0u);
      EXPECT_EQ(head.nFrameNum, 0u);
    }
    // Still one report after three more calls, so the cut frame is not met again at each attempt.
    EXPECT_EQ(log.Count(FileDamageKind::CutFrame, kind), 1);
  }
}

TEST(Mp4FileRead, CutHeaderAtTheEnd) {
  Layout l(kStreamVideo);
  // Two 2000-byte key frames with their 36-byte headers and the 28-byte system header make 4100
  // bytes, just over the 4096 a file needs to open.
  l.Key(0, 0, 2000);
  l.Key(1, 40, 2000);
  l.Video(2, 80);
  const FrameHead head = Layout::Head(0, 3, 120, 100);
  // Only the first 20 of the header's 36 bytes are written, so the file ends inside a header and
  // frame 3 must not be delivered.
  l.Bytes(std::vector<uint8_t>(reinterpret_cast<const uint8_t *>(&head),
                               reinterpret_cast<const uint8_t *>(&head) + 20));
  TempFile file;
  l.Save(file);
  auto reader = NewReader();
  ASSERT_EQ(reader->Open(file.c_str(), 0), 1);
  EXPECT_EQ(FrameNums(ReadAllVideo(*reader)), (std::vector<uint32_t>{0, 1, 2}));
}

// Lengths that a 32-bit position would wrap around on: the readers must not
// go back to a header they already read, nor lose the frames after the
// damaged one.
TEST(Mp4FileRead, LengthsThatWouldWrapDoNotGoBack) {
  struct Case {
    const char *name;
    bool audio_reader;
    // When this type is not the reader's own, the length is used to skip the frame; when it is,
    // the length is checked against the payload limit. The cases cover both paths.
    uint32_t damaged_type;
    // Added to the 36-byte header in 32 bits, 0xFFFFFFFF - 35 gives exactly 2^32, a step of 0 back
    // onto the same header. 0xFFFFFF00 lands 256 bytes before the header's end, among data already
    // read.
    uint32_t length;
    std::vector<uint32_t> nums;
  };
  const Case cases[] = {
      // A length no frame of its kind has: the reader searches on from
      // within the damaged header.
      {"video reader skips audio, back onto itself", false, kFrameTypeAudio, 0xFFFFFFFFu - 35, {0, 1, 4, 5}},
      {"video reader skips audio, 256 back", false, kFrameTypeAudio, 0xFFFFFF00u, {0, 1, 4, 5}},
      {"audio reader skips video, all ones", true, 0, 0xFFFFFFFFu, {3}},
      // Over the limit: dropped, and the reader resynchronises after it.
      {"video frame, back onto itself", false, 0, 0xFFFFFFFFu - 35, {0, 1, 4, 5}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Layout l(kStreamVideoAudio);
    l.Key(0, 0, 2000);
    l.Key(1, 40, 2000);
    // Only 60 payload bytes are really written, so frame 3 starts 96 bytes after the damaged
    // header, whatever length that header declares.
    l.RawFrame(Layout::Head(c.damaged_type, 2, 80, c.length), 60);
    l.Audio(3, 80);
    l.Video(4, 120);
    l.Video(5, 160);
    TempFile file;
    l.Save(file);
    auto reader = NewReader();
    ASSERT_EQ(reader->Open(file.c_str(), 0), 1);
    // The task borrows reader and c by reference. The future is declared after them and its
    // destructor waits for the task, so both outlive it even when an assertion leaves the test
    // early.
    auto read_all = std::async(std::launch::async, [&] {
      std::vector<uint32_t> nums;
      std::vector<uint8_t> buf(kMaxVideoPayload);
      uint32_t w = 0, h = 0, length = 0;
      FrameHead head{};
      // A dropped frame returns 0 once; two zeros in a row are the end.
      for (int zeros = 0, i = 0; zeros < 2 && i < 100; ++i) {
        const TAVRO_BOOL got = c.audio_reader
                                   ? reader->ReadAudioFrame(&length, buf.data(), &head)
                                   : reader->ReadVideoFrame(&w, &h, buf.data(), &length, &head);
        if (got) {
          nums.push_back(head.nFrameNum);
          // Only consecutive zeros end the loop. In the last case the zero for dropped frame 2 is
          // cancelled by frame 4, and the two zeros after frame 5 stop it.
          zeros = 0;
        } else {
          ++zeros;
        }
      }
      return nums;
    });
    ASSERT_EQ(read_all.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(read_all.get(), c.nums);
  }
}

TEST(Mp4FileRead, RewindStartsAgainAfterTheSystemHeader) {
  struct Case {
    // Bytes before the system header. They move the place a rewind must return to: the frames
    // start at 28 with none, at 33 with 5 and at 128 with 100.
    size_t leading;
    std::vector<uint32_t> nums;
  };
  // Frames before the first key frame are delivered after a rewind.
  for (const Case &c : {Case{0, {0, 1, 2, 3}}, Case{5, {0, 1, 2, 3}}, Case{100, {0, 1, 2, 3}}}) {
    SCOPED_TRACE(c.leading);
    Layout l(kStreamVideo, c.leading);
    l.Video(0, 0, 100);
    l.Key(1, 40, 2000);
    l.Key(2, 80, 2000);
    l.Video(3, 120, 100);
    TempFile file;
    l.Save(file);
    auto reader = NewReader();
    ASSERT_EQ(reader->Open(file.c_str(), 0), 1);
    // Open leaves the video reader at the first key frame, so frame 0 is missing from the first
    // pass. Rewind goes further back, to the end of the system header, and the second pass
    // includes it.
    EXPECT_EQ(FrameNums(ReadAllVideo(*reader)), (std::vector<uint32_t>{1, 2, 3}));
    reader->Rewind();
    EXPECT_EQ(FrameNums(ReadAllVideo(*reader)), c.nums);
  }
}

}  // namespace

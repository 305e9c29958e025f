// The stream parser: how blocks cut anywhere become queued frames.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "stream/buffer.h"
#include "stream/frames.h"
#include "stream/payload.h"

namespace tavro::test {
namespace {

// A stream of video and audio frames of assorted lengths, including empty
// payloads and payloads around the sizes of a header.
Bytes MixedStream(uint32_t frames, std::vector<FrameHead> *heads = nullptr) {
  // Over 60 frames each of these lengths falls to four video frames: every index comes up six
  // times, and in two of those i % 3 is 2, which makes the frame audio with a fixed 320 bytes.
  static const uint32_t lengths[] = {0, 1, 35, 36, 37, 200, 1400, 3000, 17, 640};
  Bytes out;
  for (uint32_t i = 0; i < frames; ++i) {
    const bool audio = i % 3 == 2;
    // Multiples of 12 are also multiples of 3, so a key frame never lands on an audio slot. Frame
    // 0 is a key frame, frame 2 audio, frame 12 the next key frame.
    const uint32_t type = audio ? kFrameTypeAudio : (i % 12 == 0 ? kFrameTypeKey : 0);
    const uint32_t length = audio ? 320 : lengths[i % 10];
    Bytes f = Frame(type, i, length);
    // The header is copied out of the finished frame, so it carries the checksum that AppendFrame
    // stored in nReserved2 and can be compared byte for byte with what the buffer returns.
    if (heads) {
      FrameHead h;
      std::memcpy(&h, f.data(), sizeof h);
      heads->push_back(h);
    }
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

// What one feeding left behind, in a form that two feedings of the same bytes can be compared by.
struct Snapshot {
  std::vector<Taken> video, audio;
  FrameHead first{};
  int32_t queued = 0;
};

// Nothing is taken until all blocks are in, so the whole input has to fit the buffer. The 60-frame
// stream is 30,024 bytes, 2,160 of them headers, against a capacity of 500,000.
Snapshot FeedAndTake(const std::vector<Bytes> &blocks) {
  CBuffer b;
  b.Open();
  for (const Bytes &block : blocks) EXPECT_EQ(b.InputData(block.data(), block.size()), 1);
  Snapshot s;
  // Read before the takes, which remove the queued frames and their bytes from this figure.
  s.queued = b.GetQueuedBytes();
  s.first = b.GetFirstHeader();
  s.video = TakeQueuedVideo(b);
  s.audio = TakeQueuedAudio(b);
  b.Close();
  return s;
}

// Cuts the bytes into blocks of 36 bytes or more; short extra lengths put
// many cuts inside headers.
std::vector<Bytes> RandomCuts(const Bytes &bytes, std::mt19937 &rng) {
  std::uniform_int_distribution<int> style(0, 2);
  const int s = style(rng);
  // The spread sets the block sizes: 36 to 44 bytes, 36 to 136, or 36 to 5036. The small ones
  // split nearly every frame, the large ones put several frames into one block.
  const uint32_t spread = s == 0 ? 8 : s == 1 ? 100 : 5000;
  std::uniform_int_distribution<uint32_t> extra(0, spread);
  std::vector<Bytes> blocks;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = std::min(bytes.size(), at + 36 + extra(rng));
    // The buffer ignores blocks under 36 bytes, so a short remainder joins the last block or its
    // bytes would be lost. With 100 bytes and a cut at 70, the 30 left over are added and the
    // block ends at 100.
    if (bytes.size() - end < 36) end = bytes.size();
    blocks.push_back(Slice(bytes, at, end));
    at = end;
  }
  return blocks;
}

TEST(StreamParser, RandomCuttingsQueueTheSameFramesAsOneBlock) {
  std::vector<FrameHead> heads;
  const Bytes stream = MixedStream(60, &heads);
  // The uncut stream is the reference for every round, so it is checked on its own first;
  // otherwise a loss common to both ways of feeding would pass unnoticed.
  const Snapshot whole = FeedAndTake({stream});

  // Every frame queues, the last one too: a frame is complete with its
  // last payload byte.
  ASSERT_EQ(whole.video.size() + whole.audio.size(), 60u);
  for (const Taken &t : whole.video) EXPECT_TRUE(Intact(t)) << t.head.nFrameNum;
  for (const Taken &t : whole.audio) EXPECT_TRUE(Intact(t)) << t.head.nFrameNum;
  EXPECT_EQ(0, std::memcmp(&whole.first, &heads[0], sizeof(FrameHead)));

  // The fixed seed repeats the same cuts on each run with the same standard library, so a failing
  // round can be reproduced.
  std::mt19937 rng(20261222);
  for (int round = 0; round < 300; ++round) {
    const std::vector<Bytes> blocks = RandomCuts(stream, rng);
    const Snapshot cut = FeedAndTake(blocks);
    // Taken compares all header bytes and the payload, and vector equality adds the order and the
    // number of frames.
    ASSERT_EQ(cut.video, whole.video) << "round " << round << ", " << blocks.size() << " blocks";
    ASSERT_EQ(cut.audio, whole.audio) << "round " << round;
    ASSERT_EQ(0, std::memcmp(&cut.first, &whole.first, sizeof(FrameHead)));
    ASSERT_EQ(cut.queued, whole.queued);
  }
}

// ---- transitions ------------------------------------------------------------

Bytes Garbage(size_t n, uint8_t fill = 0x5A) { return Bytes(n, fill); }

// Payloads under 44 bytes hold no start code of their own (see PayloadFor),
// so a search that lands inside one finds nothing there.
Bytes Video(uint32_t num, uint32_t length = 40) { return Frame(0, num, length); }

// One parser scenario: the blocks go in through InputData in order, and the two last fields say
// what must be visible afterwards.
struct TransitionCase {
  std::string name;
  std::vector<Bytes> blocks;
  std::vector<uint32_t> committed;  // video frame numbers queued, in order
  bool armed;                       // the source-buffer callback armed afterwards
};

// Many cases end in a lone header whose payload never comes. It leaves the parser inside a frame
// that must not be queued, which is why its number is missing from the expected list.
std::vector<TransitionCase> TransitionCases() {
  std::vector<TransitionCase> cases;
  // Only a search that finds nothing arms; one that skips garbage to a
  // header does not.
  cases.push_back({"garbage before a header is skipped",
                   {Concat({Garbage(10), Video(1), HeaderOnly(0, 2, 100)})},
                   {1},
                   false});
  cases.push_back({"a block without a start code is dropped and arms",
                   {Garbage(100), Concat({Video(1), HeaderOnly(0, 2, 100)})},
                   {1},
                   true});
  {
    // This header stands where the parser expects one, directly after frame 1, so it is no search
    // that fails: frames 2 and 3 are lost with the block, but the callback stays unarmed. Frame 4
    // is found in the next block.
    Bytes bad = HeaderOnly(0, 99, 100);
    bad[3] = 0xAC;  // not a frame start code
    cases.push_back({"an invalid header after a payload drops the rest of the block",
                     {Concat({Video(1), bad, Video(2), Video(3)}), Concat({Video(4), HeaderOnly(0, 5, 1)})},
                     {1, 4},
                     false});
  }
  cases.push_back({"payload of 204,800 bytes is accepted",
                   {Concat({Frame(0, 1, 204800), HeaderOnly(0, 2, 10)})},
                   {1},
                   false});
  // One byte over the limit. The header is met while the parser is still searching, so its
  // rejection counts as a search without result and arms the callback, unlike the invalid header
  // after a payload above.
  cases.push_back({"payload of 204,801 bytes is garbage, with the rest of the block",
                   {Concat({Frame(0, 1, 204801), Video(2), Video(3)})},
                   {},
                   true});
  {
    // The start code sits in the last four bytes of a block while searching:
    // not found, dropped; the search resumes in the next block.
    const Bytes f1 = Video(1);
    cases.push_back({"a start code in the last four bytes is not found",
                     {Concat({Garbage(36), Slice(f1, 0, 4)}),
                      Concat({Slice(f1, 4, f1.size()), Video(2), HeaderOnly(0, 3, 1)})},
                     {2},
                     true});
  }
  {
    // The first block leaves 10 of the 36 bytes of header 2. If the 35 zeros were consumed, 26 of
    // them would complete that header wrongly and frame 2 would be missing.
    const Bytes f2 = Video(2);
    cases.push_back({"a 35-byte block changes nothing",
                     {Concat({Video(1), Slice(f2, 0, 10)}), Garbage(35, 0x00),
                      Concat({Slice(f2, 10, f2.size()), HeaderOnly(0, 3, 1)})},
                     {1, 2},
                     false});
  }
  {
    // Ten bytes wait as the start of a header and the next block supplies the other 26. Only then
    // can the header be judged, and frames 2 and 3 behind it go too, although their own start
    // codes are good.
    const Bytes bad = Garbage(36, 0x11);
    cases.push_back({"a split header that completes invalid drops the rest of the block",
                     {Concat({Video(1), Slice(bad, 0, 10)}),
                      Concat({Slice(bad, 10, 36), Video(2), Video(3)})},
                     {1},
                     false});
  }
  {
    // The start code is at offset 20 of a 40-byte block, clear of the last four bytes, so the
    // search finds it and keeps the 20 header bytes until the next block brings the other 16.
    const Bytes f1 = Video(1);
    cases.push_back({"a header found by the search and cut by the block end is completed",
                     {Concat({Garbage(20), Slice(f1, 0, 20)}),
                      Concat({Slice(f1, 20, f1.size()), HeaderOnly(0, 2, 1)})},
                     {1},
                     false});
  }
  {
    // The length of 300,000 can be checked only when the last 6 header bytes arrive. Since a
    // search had found this header, its rejection arms the callback, whereas a split header that
    // follows a payload does not.
    const Bytes big = HeaderOnly(0, 1, 300000);
    cases.push_back({"an oversized header found by the search and cut by the block end is garbage",
                     {Concat({Garbage(10), Slice(big, 0, 30)}),
                      Concat({Slice(big, 30, 36), Video(2), Video(3)})},
                     {},
                     true});
  }
  return cases;
}

int g_callback_calls = 0;
void CountCall(int32_t, uint32_t, TAVRO_USER, TAVRO_USER) { ++g_callback_calls; }

// Each case starts with the callback disarmed, feeds its blocks, then takes everything: a call
// during those takes shows that the blocks armed it.
TEST(StreamParser, Transitions) {
  for (const TransitionCase &c : TransitionCases()) {
    SCOPED_TRACE(c.name);
    CBuffer b;
    b.Open();
    b.SetSourceBufCallBack(0, CountCall, 0, 0, kSourceBufferCapacity);
    // Disarm through a whole frame of its own, which leaves the parser alone.
    const Bytes marker = Frame(0, 1000, 8);
    ASSERT_EQ(b.InputDataEx(marker.data(), marker.size()), 1);
    // Cleared between queueing and taking, so that only calls made during the take are counted.
    g_callback_calls = 0;
    ASSERT_EQ(TakeQueuedVideo(b).size(), 1u);
    ASSERT_EQ(g_callback_calls, 1);

    // InputData returns 1 even for a block that is dropped or too short to be looked at; the
    // return value alone does not show whether a frame was queued.
    for (const Bytes &block : c.blocks) EXPECT_EQ(b.InputData(block.data(), block.size()), 1);
    // A frame of our own at the end so the takes below never wait.
    const Bytes end = Frame(0, 2000, 8);
    ASSERT_EQ(b.InputDataEx(end.data(), end.size()), 1);
    g_callback_calls = 0;
    std::vector<Taken> got = TakeQueuedVideo(b);
    // back() and pop_back() on an empty vector are undefined, so the test has to stop here if even
    // the closing frame is missing.
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().head.nFrameNum, 2000u);
    got.pop_back();
    EXPECT_EQ(FrameNums(got), c.committed);
    for (const Taken &t : got) EXPECT_TRUE(Intact(t));
    // One call at most, however many frames were taken: the second case takes frames 1 and 2000
    // and still expects a single call, because firing disarms the callback.
    EXPECT_EQ(g_callback_calls, c.armed ? 1 : 0);
    b.Close();
  }
}

TEST(StreamParser, AFrameIsQueuedWithItsLastPayloadByte) {
  CBuffer b;
  b.Open();
  const Bytes f1 = Video(1);
  ASSERT_EQ(b.InputData(f1.data(), f1.size()), 1);
  EXPECT_EQ(b.GetVideoCount(), 1) << "a whole frame alone in a block";

  // The frame is 116 bytes and splits into 80 and 36. The second part is the smallest block the
  // buffer does not ignore.
  const Bytes f2 = Video(2, 80);
  const Bytes first = Slice(f2, 0, f2.size() - 36);
  const Bytes rest = Slice(f2, f2.size() - 36, f2.size());
  ASSERT_EQ(b.InputData(first.data(), first.size()), 1);
  EXPECT_EQ(b.GetVideoCount(), 1) << "36 payload bytes still missing";
  ASSERT_EQ(b.InputData(rest.data(), rest.size()), 1);
  EXPECT_EQ(b.GetVideoCount(), 2) << "the block with the last byte";

  const Bytes empty = HeaderOnly(0, 3, 0);
  ASSERT_EQ(b.InputData(empty.data(), empty.size()), 1);
  EXPECT_EQ(b.GetVideoCount(), 3) << "a frame without payload is whole with its header";

  // A header that ends a block is completed by the next one.
  const Bytes f4 = Video(4);
  // Frame 5 is whole in this block while frame 4 has only 20 header bytes, so 5 is queued before 4
  // in the final list.
  const Bytes split = Concat({Video(5), Slice(f4, 0, 20)});
  ASSERT_EQ(b.InputData(split.data(), split.size()), 1);
  EXPECT_EQ(b.GetVideoCount(), 4);
  const Bytes f4_rest = Slice(f4, 20, f4.size());
  ASSERT_EQ(b.InputData(f4_rest.data(), f4_rest.size()), 1);
  EXPECT_EQ(FrameNums(TakeQueuedVideo(b)), (std::vector<uint32_t>{1, 2, 3, 5, 4}));
}

// The buffer is never opened here. Feed and FeedFrame name the reason for a refusal, while
// InputData reduces it to 0.
TEST(StreamParser, ClosedBufferRefusesInput) {
  CBuffer b;
  const Bytes f = Video(1);
  EXPECT_EQ(b.Feed(f.data(), f.size()), InputResult::kClosed);
  EXPECT_EQ(b.FeedFrame(f.data(), f.size()), InputResult::kClosed);
  EXPECT_EQ(b.InputData(f.data(), f.size()), 0);
  EXPECT_EQ(b.GetVideoCount(), 0);
  EXPECT_EQ(b.ResetVideo(), 0);
  EXPECT_EQ(b.ResetAudio(), 0);
}

// ---- capacity ---------------------------------------------------------------

struct CapacityCase {
  uint32_t queued;  // video bytes already queued (headers included)
  uint32_t block;
  InputResult expect;
};

TEST(StreamBuffer, RefusesABlockThatWouldPassTheCapacity) {
  const CapacityCase cases[] = {
      {499990, 36, InputResult::kFull},
      {499964, 36, InputResult::kAccepted},  // exactly at the capacity
      {0, 500001, InputResult::kFull},
      {499990, 10, InputResult::kIgnored},   // short blocks are ignored first
  };
  for (const CapacityCase &c : cases) {
    SCOPED_TRACE(testing::Message() << c.queued << " + " << c.block);
    CBuffer b;
    b.Open();
    // Fill with whole frames (at most two, each within the capacity).
    uint32_t left = c.queued;
    uint32_t num = 100;
    while (left > 0) {
      // A chunk includes its 36-byte header: 499,990 becomes frames of 250,000 and 249,990 bytes.
      // A new case must not leave a remainder under 36, since n - 36 would wrap. Payloads this
      // long pass only through InputDataEx, as the parser stops at 204,800.
      const uint32_t n = std::min<uint32_t>(left, 250000);
      const Bytes f = Frame(0, num++, n - 36);
      ASSERT_EQ(b.InputDataEx(f.data(), f.size()), 1);
      left -= n;
    }
    ASSERT_EQ(b.GetQueuedBytes(), static_cast<int32_t>(c.queued));
    // The block starts with a whole frame: were it kept, the frame would
    // be queued at once.
    Bytes block = Concat({Frame(0, 1, c.block >= 72 ? c.block - 72 : 0), HeaderOnly(0, 2, 0)});
    // Trims the block to the exact size under test. For 36 the two empty frames make 72 bytes and
    // only the first stays; for 10 not even a header is left.
    block.resize(c.block);
    const int32_t count = b.GetVideoCount();
    EXPECT_EQ(b.Feed(block.data(), block.size()), c.expect);
    EXPECT_EQ(b.GetVideoCount() > count, c.expect == InputResult::kAccepted);
  }
}

// ---- InputDataEx ------------------------------------------------------------

TEST(StreamBuffer, WholeFrameMustAddUp) {
  struct Case {
    const char *name;
    // The length written in the header, against the payload bytes that really follow it in the
    // next field.
    uint32_t announced;
    uint32_t actual;
    bool start_code;
    bool queued;
  };
  // The 4 GiB case is there for the arithmetic: 0xFFFFFFFF plus a 36-byte header wraps to 35 in 32
  // bits, so a check that only asked for enough bytes would let it through.
  const Case cases[] = {
      {"exact", 100, 100, true, true},
      {"announces more", 101, 100, true, false},
      {"announces less", 99, 100, true, false},
      {"announces 4 GiB less a byte", 0xFFFFFFFFu, 100, true, false},
      {"no start code", 100, 100, false, false},
      {"empty payload", 0, 0, true, true},
      {"beyond the parser's limit", 300000, 300000, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CBuffer b;
    b.Open();
    Bytes f;
    FrameHead h = Head(kFrameTypeKey, 7, c.announced);
    if (!c.start_code) h.nStartCode = kSysHeadStartCode;
    const Bytes payload = PayloadFor(0, 7, c.actual);
    // AppendFrame fills in the checksum but leaves nLength alone, so the mismatch between
    // announced and actual length survives into the bytes.
    AppendFrame(f, h, payload);
    // A frame that does not add up is dropped and still answered with 1, so the queue has to be
    // inspected to tell the cases apart.
    EXPECT_EQ(b.InputDataEx(f.data(), f.size()), 1);
    const std::vector<Taken> got = TakeQueuedVideo(b);
    ASSERT_EQ(got.size(), c.queued ? 1u : 0u);
    if (c.queued) {
      EXPECT_EQ(got[0].payload, payload);
    }
  }
}

// A whole frame pushed in the middle of a frame the parser is receiving
// leaves that frame intact.
TEST(StreamBuffer, WholeFramesDoNotDisturbTheParser) {
  CBuffer b;
  b.Open();
  const Bytes f2 = Video(2, 3000);
  // Ends 1500 bytes into frame 2, which is the header and 1464 of its 3000 payload bytes. Frame 50
  // is then queued while 2 is incomplete, hence the order 1, 50, 2.
  const Bytes a = Concat({Video(1), Slice(f2, 0, 1500)});
  const Bytes x = Frame(kFrameTypeKey, 50, 2000);
  const Bytes c = Slice(f2, 1500, f2.size());
  ASSERT_EQ(b.InputData(a.data(), a.size()), 1);
  ASSERT_EQ(b.InputDataEx(x.data(), x.size()), 1);
  ASSERT_EQ(b.InputData(c.data(), c.size()), 1);
  const std::vector<Taken> got = TakeQueuedVideo(b);
  EXPECT_EQ(FrameNums(got), (std::vector<uint32_t>{1, 50, 2}));
  for (const Taken &t : got) EXPECT_TRUE(Intact(t)) << t.head.nFrameNum;
}

// ---- resets -----------------------------------------------------------------

TEST(StreamBuffer, ResetVideoKeepsAPartlyReceivedFrame) {
  const Bytes f1 = Video(1, 500), f2 = Video(2, 600), f3 = Video(3, 700);
  const Bytes all = Concat({f1, f2, f3});
  struct Case {
    const char *name;
    // Bytes of the joined frames fed before the reset. The frames take 536, 636 and 736 bytes, so
    // the cuts are at 1508 and 1192, both inside frame 3.
    size_t cut;
    std::vector<uint32_t> after;
  };
  const Case cases[] = {
      // Frame 2 is whole, queued, and dropped with the reset.
      {"cut inside the payload", f1.size() + f2.size() + 36 + 300, {3}},
      {"cut inside the next header", f1.size() + f2.size() + 20, {3}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CBuffer b;
    b.Open();
    const Bytes head = Slice(all, 0, c.cut), tail = Slice(all, c.cut, all.size());
    ASSERT_EQ(b.InputData(head.data(), head.size()), 1);
    ASSERT_GT(b.GetVideoCount(), 0);
    ASSERT_EQ(b.ResetVideo(), 1);
    // Zero even when 300 payload bytes of frame 3 have arrived: a partly received frame is not
    // part of the queued bytes. The reset leaves it to the parser, and the tail completes it.
    EXPECT_EQ(b.GetQueuedBytes(), 0);
    EXPECT_EQ(b.GetVideoCount(), 0);
    ASSERT_EQ(b.InputData(tail.data(), tail.size()), 1);
    const std::vector<Taken> got = TakeQueuedVideo(b);
    EXPECT_EQ(FrameNums(got), c.after);
    for (const Taken &t : got) EXPECT_TRUE(Intact(t));
  }
}

// ---- failed allocations -----------------------------------------------------

int g_allocs_left = 0;
// Counts down on every call: starting from 1, the first call gets memory and the second finds 0
// and fails, as do those after it.
void *FailingAlloc(size_t n) { return g_allocs_left-- > 0 ? std::malloc(n) : nullptr; }

TEST(StreamBuffer, AFailedAllocationDropsTheFrameAndSearchesAgain) {
  CBuffer b;
  b.Open();
  const Bytes block = Concat({Video(1), Video(2), Video(3)});
  g_allocs_left = 1;  // frame 1's payload; frame 2's fails
  SetPayloadAllocator(FailingAlloc);
  // The result reports the failure, yet frame 1 stays queued. Frame 3 goes with the rest of the
  // block, and the next block is searched for a new header.
  EXPECT_EQ(b.Feed(block.data(), block.size()), InputResult::kNoMemory);
  const Bytes frame = Video(9);
  g_allocs_left = 0;
  EXPECT_EQ(b.FeedFrame(frame.data(), frame.size()), InputResult::kNoMemory);
  // The allocator is set outside any buffer, so it has to be restored before frame 5 and for later
  // tests. The checks above are EXPECTs, which do not return early, so this line is reached.
  SetPayloadAllocator(nullptr);

  const Bytes more = Video(5);
  ASSERT_EQ(b.InputData(more.data(), more.size()), 1);
  const std::vector<Taken> got = TakeQueuedVideo(b);
  EXPECT_EQ(FrameNums(got), (std::vector<uint32_t>{1, 5}));
  for (const Taken &t : got) EXPECT_TRUE(Intact(t));
}

// ---- takes ------------------------------------------------------------------

TEST(StreamBuffer, KeyFramesGiveThePictureSize) {
  struct Case {
    uint32_t type;
    uint32_t width, height;  // outputs after the take, starting from 1 x 2
  };
  // Only the key type writes the outputs. The others, 0xFFFFFFFF included, are delivered as video
  // and leave the caller's 1 x 2 as it was.
  const Case cases[] = {{kFrameTypeKey, 704, 576}, {0, 1, 2}, {2, 1, 2}, {0xFFFFFFFFu, 1, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    CBuffer b;
    b.Open();
    Bytes f;
    FrameHead h = Head(c.type, 1, 10);
    // Head gives a size to key frames alone. Setting it for all types makes a wrongly written
    // output visible.
    h.wWidth = 704;
    h.wHeight = 576;
    AppendFrame(f, h, PayloadFor(0, 1, 10));
    ASSERT_EQ(b.InputDataEx(f.data(), f.size()), 1);
    std::vector<uint8_t> buf(kMaxVideoPayload);
    FrameHead out{};
    uint32_t w = 1, hgt = 2, len = 0;
    ASSERT_EQ(b.GetVideoFrame(&out, &w, buf.data(), &len, &hgt), 1);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(hgt, c.height);
    EXPECT_EQ(len, 10u);
  }
}

TEST(StreamBuffer, AudioFramesAbove640BytesAreDiscardedWhenTaken) {
  CBuffer b;
  b.Open();
  const Bytes big = Frame(kFrameTypeAudio, 1, 641), ok = Frame(kFrameTypeAudio, 2, 640);
  ASSERT_EQ(b.InputDataEx(big.data(), big.size()), 1);
  ASSERT_EQ(b.InputDataEx(ok.data(), ok.size()), 1);
  uint8_t buf[kMaxAudioPayload];
  FrameHead h{};
  // A value other than 0, so the check below shows that the failed take really wrote the length.
  uint32_t len = 99;
  // The oversized frame is accepted on input and used up by this take, which reports 0. The next
  // call therefore gets frame 2 and does not meet frame 1 again.
  EXPECT_EQ(b.GetAudioFrame(&h, buf, &len), 0);
  EXPECT_EQ(len, 0u);
  ASSERT_EQ(b.GetAudioFrame(&h, buf, &len), 1);
  EXPECT_EQ(h.nFrameNum, 2u);
  EXPECT_EQ(len, 640u);
}

TEST(StreamBuffer, AudioLeadsVideoByAtMost15Frames) {
  struct Case {
    uint32_t video;  // video frames queued first
    uint32_t audio;  // audio frames added after them
    uint32_t first;  // number of the oldest audio frame still queued
  };
  // The lead is audio minus video frames queued, and the oldest audio frame goes once it passes
  // 15. With 3 video frames, 18 audio frames make a lead of 15 and all stay; the 19th makes it 16
  // and frame 0 is dropped.
  const Case cases[] = {{0, 15, 0}, {0, 16, 1}, {0, 40, 25}, {3, 18, 0}, {3, 19, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.video << " video, " << c.audio << " audio");
    CBuffer b;
    b.Open();
    for (uint32_t i = 0; i < c.video; ++i) {
      const Bytes f = Video(1000 + i, 10);
      ASSERT_EQ(b.InputDataEx(f.data(), f.size()), 1);
    }
    for (uint32_t i = 0; i < c.audio; ++i) {
      const Bytes f = Frame(kFrameTypeAudio, i, 320);
      ASSERT_EQ(b.InputDataEx(f.data(), f.size()), 1);
    }
    const std::vector<Taken> got = TakeQueuedAudio(b);
    ASSERT_EQ(got.size(), c.audio - c.first);
    EXPECT_EQ(got.front().head.nFrameNum, c.first);
    EXPECT_EQ(got.back().head.nFrameNum, c.audio - 1);
    // Every queued frame had its count, and no count is left over.
    FrameHead h{};
    uint8_t buf[kMaxAudioPayload];
    uint32_t len = 1;
    // A count left behind by a dropped frame would let a later wait end with no frame to deliver.
    EXPECT_EQ(b.GetAudioFrame(&h, buf, &len), 0);
  }
}

// Past 5000 announced frames a frame is queued without a count: it is
// delivered only when a later frame's count lets a consumer take it.
TEST(StreamBuffer, FramesBeyondTheSemaphoreMaximumWaitForALaterCount) {
  CBuffer b;
  b.Open();
  const uint32_t total = kMaxAnnouncedFrames + 1;
  for (uint32_t i = 0; i < total; ++i) {
    // Empty payloads keep the 5001 frames at 180,036 bytes, well within the capacity.
    const Bytes f = Video(i, 0);
    ASSERT_EQ(b.InputDataEx(f.data(), f.size()), 1);
  }
  std::vector<uint8_t> buf(kMaxVideoPayload);
  FrameHead h{};
  uint32_t w = 0, hh = 0, len = 0;
  for (uint32_t i = 0; i < static_cast<uint32_t>(kMaxAnnouncedFrames); ++i) {
    ASSERT_EQ(b.GetVideoFrame(&h, &w, buf.data(), &len, &hh), 1);
    ASSERT_EQ(h.nFrameNum, i);
  }
  // GetVideoCount reports queued frames, not counts: frame 5000 is still there although the take
  // below gets nothing.
  EXPECT_EQ(b.GetVideoCount(), 1);
  EXPECT_EQ(b.GetVideoFrame(&h, &w, buf.data(), &len, &hh), 0) << "no count is left";
  const Bytes later = Video(total, 0);
  ASSERT_EQ(b.InputDataEx(later.data(), later.size()), 1);
  ASSERT_EQ(b.GetVideoFrame(&h, &w, buf.data(), &len, &hh), 1);
  // The count that came with frame 5001 delivers the older frame 5000. Order is kept, and 5001 in
  // turn stays behind without a count.
  EXPECT_EQ(h.nFrameNum, total - 1);
  EXPECT_EQ(b.GetVideoCount(), 1);
}

TEST(StreamBuffer, FirstHeaderIsTheFirstFrameSinceOpen) {
  CBuffer b;
  b.Open();
  const Bytes a = Concat({Frame(kFrameTypeAudio, 7, 320), Video(8)});
  ASSERT_EQ(b.InputData(a.data(), a.size()), 1);
  // The first header is taken from the first frame of either kind, here the audio frame, and the
  // video frame after it does not replace it.
  EXPECT_EQ(b.GetFirstHeader().nFrameNum, 7u);
  EXPECT_EQ(b.GetFirstHeader().nFrameType, kFrameTypeAudio);
  b.Close();
  b.Open();
  const Bytes c = Video(20);
  ASSERT_EQ(b.InputData(c.data(), c.size()), 1);
  EXPECT_EQ(b.GetFirstHeader().nFrameNum, 20u);
  // Frame 8 was never taken before Close, so a queue that survived reopening would give 2 here.
  EXPECT_EQ(b.GetVideoCount(), 1) << "Close emptied the queues";
}

}  // namespace
}  // namespace tavro::test

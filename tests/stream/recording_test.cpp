// Stream recording: the file holds the port's system header and then
// exactly the blocks the buffer took, byte for byte.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "engine/library_unload.h"
#include "engine/play_port.h"
#include "file/mp4_file.h"
#include "stream/frames.h"
#include "stream/payload.h"
#include "tavro_mp4play.h"
#include "writer/synthetic_recording.h"

namespace tavro::test {
namespace {

namespace fs = std::filesystem;

Bytes ReadAll(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes HeadBytes(const SysHead &h) {
  Bytes b;
  Append(b, &h, sizeof h);
  return b;
}

SysHead StreamHead(uint32_t type = kStreamVideo) {
  SysHead h{};
  h.nStartCode = kSysHeadStartCode;
  h.nStreamType = type;
  h.reserved[3] = 0x42;
  return h;
}

class StreamRecording : public testing::Test {
 protected:
  static constexpr uint32_t kPort = 21;
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tavro-stream-rec-" + std::to_string(::getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    TAVRO_MP4Play_CloseStream(kPort);
    TAVRO_MP4Play_StopRecord(kPort);
    fs::remove_all(dir_);
  }
  std::string Path(const char *name) const { return (dir_ / name).string(); }
  int32_t Push(const Bytes &b) { return TAVRO_MP4Play_InputData(kPort, b.data(), b.size()); }
  fs::path dir_;
};

TEST_F(StreamRecording, HoldsTheHeaderAndEveryTakenBlock) {
  const SysHead h = StreamHead();
  ASSERT_EQ(TAVRO_MP4Play_OpenStream(kPort, &h, 28, 0), 1);
  ASSERT_EQ(TAVRO_MP4Play_StartRecord(kPort, Path("a.rec").c_str()), 1);

  Bytes expect = HeadBytes(h);
  auto taken = [&](const Bytes &b) { expect.insert(expect.end(), b.begin(), b.end()); };
  const Bytes f1 = Frame(kFrameTypeKey, 1, 3000), f2 = Frame(0, 2, 1000);
  const Bytes s = Concat({f1, f2, HeaderOnly(0, 3, 0)});
  const Bytes a = Slice(s, 0, 2000), b = Slice(s, 2000, s.size());
  ASSERT_EQ(Push(a), 1);
  taken(a);
  const Bytes short_block(20, 0x01);  // ignored by the parser, recorded
  ASSERT_EQ(Push(short_block), 1);
  taken(short_block);
  ASSERT_EQ(Push(b), 1);
  taken(b);
  const Bytes garbage(300, 0x99);  // dropped by the parser, recorded
  ASSERT_EQ(Push(garbage), 1);
  taken(garbage);
  const Bytes whole = Frame(0, 10, 500);
  ASSERT_EQ(TAVRO_MP4Play_InputDataEx(kPort, whole.data(), whole.size()), 1);
  taken(whole);
  const Bytes mismatched = Slice(Frame(0, 11, 500), 0, 400);  // ignored, recorded
  ASSERT_EQ(TAVRO_MP4Play_InputDataEx(kPort, mismatched.data(), mismatched.size()), 1);
  taken(mismatched);

  // Fill the buffer; the refused block is not recorded, and when it is
  // offered again after room was made it is recorded once.
  const Bytes big1 = Frame(0, 20, 250000 - 36), big2 = Frame(0, 21, 240000 - 36);
  ASSERT_EQ(TAVRO_MP4Play_InputDataEx(kPort, big1.data(), big1.size()), 1);
  taken(big1);
  ASSERT_EQ(TAVRO_MP4Play_InputDataEx(kPort, big2.data(), big2.size()), 1);
  taken(big2);
  const Bytes again = Concat({Frame(0, 30, 20000), HeaderOnly(0, 31, 0)});
  ASSERT_EQ(Push(again), 0);
  ASSERT_EQ(TAVRO_MP4Play_InputDataEx(kPort, again.data(), again.size()), 0);
  ASSERT_EQ(TAVRO_MP4Play_ResetSourceBuffer(kPort), 1);
  ASSERT_EQ(Push(again), 1);
  taken(again);

  ASSERT_EQ(TAVRO_MP4Play_StopRecord(kPort), 1);
  ASSERT_EQ(Push(Frame(0, 40, 10)), 1);  // after the end: not recorded
  EXPECT_EQ(ReadAll(Path("a.rec")), expect);
}

// A block the caller is told to offer again, because a payload could not be
// allocated, is recorded only when it is taken.
TEST_F(StreamRecording, ABlockRefusedForWantOfMemoryIsRecordedOnceTaken) {
  const SysHead h = StreamHead();
  ASSERT_EQ(TAVRO_MP4Play_OpenStream(kPort, &h, 28, 0), 1);
  ASSERT_EQ(TAVRO_MP4Play_StartRecord(kPort, Path("m.rec").c_str()), 1);
  const Bytes block = Concat({Frame(kFrameTypeKey, 1, 3000), HeaderOnly(0, 2, 0)});
  SetPayloadAllocator([](size_t) -> void * { return nullptr; });
  EXPECT_EQ(Push(block), 0);
  SetPayloadAllocator(nullptr);
  ASSERT_EQ(TAVRO_MP4Play_ResetSourceBuffer(kPort), 1);
  EXPECT_EQ(Push(block), 1);
  ASSERT_EQ(TAVRO_MP4Play_StopRecord(kPort), 1);
  Bytes expect = HeadBytes(h);
  expect.insert(expect.end(), block.begin(), block.end());
  EXPECT_EQ(ReadAll(Path("m.rec")), expect);
}

// A device with no room: the recording does not start, and the result says
// so.
TEST_F(StreamRecording, NoRoomForTheHeaderFailsTheStart) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const SysHead h = StreamHead();
  ASSERT_EQ(TAVRO_MP4Play_OpenStream(kPort, &h, 28, 0), 1);
  EXPECT_EQ(TAVRO_MP4Play_StartRecord(kPort, "/dev/full"), 0);
  TavroRecordState state;
  ASSERT_EQ(TAVRO_MP4Play_GetRecordState(kPort, &state), 1);
  EXPECT_EQ(state.nError, ENOSPC);
  EXPECT_EQ(state.nBytesOffered, 28u);
  EXPECT_EQ(state.nBytesWritten, 0u);
  EXPECT_EQ(state.bRecording, 0);
  EXPECT_EQ(TAVRO_MP4Play_StartRecord(kPort, Path("after.rec").c_str()), 1) << "the port still records";
}

// The record state follows the file: while recording and after the end,
// every byte offered is written, and a new recording starts from zero.
TEST_F(StreamRecording, StateCountsWhatTheFileHolds) {
  const SysHead h = StreamHead();
  ASSERT_EQ(TAVRO_MP4Play_OpenStream(kPort, &h, 28, 0), 1);
  TavroRecordState state;
  EXPECT_EQ(TAVRO_MP4Play_GetRecordState(kPort, nullptr), 0);
  ASSERT_EQ(TAVRO_MP4Play_StartRecord(kPort, Path("s.rec").c_str()), 1);
  const Bytes block = Concat({Frame(kFrameTypeKey, 1, 3000), Frame(0, 2, 700), HeaderOnly(0, 3, 0)});
  ASSERT_EQ(Push(block), 1);
  ASSERT_EQ(TAVRO_MP4Play_GetRecordState(kPort, &state), 1);
  EXPECT_EQ(state.bRecording, 1);
  EXPECT_EQ(state.nBytesOffered, 28u + block.size());
  EXPECT_EQ(state.nBytesWritten, 28u + block.size());
  EXPECT_EQ(state.nError, 0);

  ASSERT_EQ(TAVRO_MP4Play_StopRecord(kPort), 1);
  ASSERT_EQ(Push(Frame(0, 4, 10)), 1);  // after the end: not counted
  ASSERT_EQ(TAVRO_MP4Play_GetRecordState(kPort, &state), 1);
  EXPECT_EQ(state.bRecording, 0);
  EXPECT_EQ(state.nBytesOffered, 28u + block.size());
  EXPECT_EQ(state.nBytesWritten, fs::file_size(Path("s.rec")));
  EXPECT_EQ(state.nError, 0);

  ASSERT_EQ(TAVRO_MP4Play_StartRecord(kPort, Path("t.rec").c_str()), 1);
  ASSERT_EQ(TAVRO_MP4Play_GetRecordState(kPort, &state), 1);
  EXPECT_EQ(state.nBytesOffered, 28u);
  EXPECT_EQ(state.nBytesWritten, 28u);
}

TEST_F(StreamRecording, SecondStartKeepsTheFirstFile) {
  const SysHead h = StreamHead();
  ASSERT_EQ(TAVRO_MP4Play_OpenStream(kPort, &h, 28, 0), 1);
  ASSERT_EQ(TAVRO_MP4Play_StartRecord(kPort, Path("first.rec").c_str()), 1);
  EXPECT_EQ(TAVRO_MP4Play_StartRecord(kPort, Path("second.rec").c_str()), 1);
  EXPECT_EQ(TAVRO_MP4Play_StartRecord(kPort, nullptr), 1);
  const Bytes f = Frame(0, 1, 100);
  ASSERT_EQ(Push(f), 1);
  ASSERT_EQ(TAVRO_MP4Play_StopRecord(kPort), 1);
  EXPECT_EQ(ReadAll(Path("first.rec")), Concat({HeadBytes(h), f}));
  EXPECT_FALSE(fs::exists(Path("second.rec")));
}

TEST_F(StreamRecording, CloseAndReopenEndTheRecording) {
  const SysHead h = StreamHead();
  ASSERT_EQ(TAVRO_MP4Play_OpenStream(kPort, &h, 28, 0), 1);
  ASSERT_EQ(TAVRO_MP4Play_StartRecord(kPort, Path("c.rec").c_str()), 1);
  ASSERT_EQ(TAVRO_MP4Play_CloseStream(kPort), 1);
  EXPECT_FALSE(Port(kPort).recorder.IsRecording());
  EXPECT_EQ(TAVRO_MP4Play_StopRecord(kPort), 1);

  ASSERT_EQ(TAVRO_MP4Play_OpenStream(kPort, &h, 28, 0), 1);
  ASSERT_EQ(TAVRO_MP4Play_StartRecord(kPort, Path("d.rec").c_str()), 1);
  ASSERT_EQ(TAVRO_MP4Play_OpenStream(kPort, &h, 28, 0), 1);  // closes first
  EXPECT_FALSE(Port(kPort).recorder.IsRecording());
  ASSERT_EQ(Push(Frame(0, 1, 10)), 1);
  EXPECT_EQ(ReadAll(Path("c.rec")), HeadBytes(h));
  EXPECT_EQ(ReadAll(Path("d.rec")), HeadBytes(h));
}

TEST_F(StreamRecording, StartedBeforeAnyOpenKeepsThePortsHeader) {
  // A port as loading leaves it: no stream open, a header of zeros (what
  // an earlier run of this test left is undone).
  constexpr uint32_t kFresh = 22;
  TAVRO_MP4Play_CloseStream(kFresh);
  Port(kFresh).sysHead.set(SysHead{});
  ASSERT_EQ(TAVRO_MP4Play_StartRecord(kFresh, Path("e.rec").c_str()), 1);
  const SysHead h = StreamHead();
  ASSERT_EQ(TAVRO_MP4Play_OpenStream(kFresh, &h, 28, 0), 1);  // nothing to close
  EXPECT_TRUE(Port(kFresh).recorder.IsRecording());
  const Bytes f = Frame(0, 1, 64);
  ASSERT_EQ(TAVRO_MP4Play_InputData(kFresh, f.data(), f.size()), 1);
  ASSERT_EQ(TAVRO_MP4Play_CloseStream(kFresh), 1);
  EXPECT_EQ(ReadAll(Path("e.rec")), Concat({Bytes(28, 0), f}));
}

TEST_F(StreamRecording, OpenStreamExHeaderCarriesStreamType3) {
  const SysHead h = StreamHead(kStreamVideo);
  ASSERT_EQ(TAVRO_MP4Play_OpenStreamEx(kPort, &h, 28, 0, 1), 1);
  ASSERT_EQ(TAVRO_MP4Play_StartRecord(kPort, Path("f.rec").c_str()), 1);
  ASSERT_EQ(TAVRO_MP4Play_StopRecord(kPort), 1);
  SysHead expect = h;
  expect.nStreamType = kStreamVideoAudio;
  EXPECT_EQ(ReadAll(Path("f.rec")), HeadBytes(expect));
}

TEST_F(StreamRecording, AFileThatCannotBeCreatedLeavesThePortIdle) {
  const SysHead h = StreamHead();
  ASSERT_EQ(TAVRO_MP4Play_OpenStream(kPort, &h, 28, 0), 1);
  EXPECT_EQ(TAVRO_MP4Play_StartRecord(kPort, Path("no/such/dir.rec").c_str()), 0);
  EXPECT_EQ(TAVRO_MP4Play_StartRecord(kPort, nullptr), 0);
  EXPECT_FALSE(Port(kPort).recorder.IsRecording());
  EXPECT_EQ(TAVRO_MP4Play_StartRecord(64, Path("x.rec").c_str()), 0);
  EXPECT_EQ(TAVRO_MP4Play_StopRecord(64), 0);
}

// A recording made from a writer's recording pushed in random blocks is
// that recording again, byte for byte.
TEST_F(StreamRecording, RecordingOfAPushedRecordingIsTheSameFile) {
  writer::SynthOptions o;
  o.width = 176;
  o.height = 144;
  o.frames = 30;
  o.gop = 10;
  std::string error;
  const Bytes source = writer::SynthesizeRecording(o, &error);
  ASSERT_FALSE(source.empty()) << error;

  ASSERT_EQ(TAVRO_MP4Play_OpenStream(kPort, source.data(), 28, 0), 1);
  ASSERT_EQ(TAVRO_MP4Play_StartRecord(kPort, Path("g.rec").c_str()), 1);
  std::mt19937 rng(7);
  std::uniform_int_distribution<size_t> cut(36, 1400);
  CBuffer &buffer = Port(kPort).buffer;
  size_t taken = 0;
  std::vector<Taken> video;
  for (size_t at = 28; at < source.size();) {
    size_t end = std::min(source.size(), at + cut(rng));
    if (source.size() - end < 36) end = source.size();
    const Bytes block = Slice(source, at, end);
    ASSERT_EQ(Push(block), 1);
    for (Taken &t : TakeQueuedVideo(buffer)) video.push_back(std::move(t));
    taken += TakeQueuedAudio(buffer).size();
    at = end;
  }
  ASSERT_EQ(TAVRO_MP4Play_CloseStream(kPort), 1);
  // Taking as the blocks come, the audio never runs ahead: every frame, the
  // last too, reached a queue.
  writer::SyntheticRecording synth(o);
  EXPECT_EQ(taken + video.size(), synth.total_frames());
  ASSERT_EQ(ReadAll(Path("g.rec")), source);

  // The file reader plays the recording: the same video frames the stream
  // delivered.
  CMP4File reader;
  ASSERT_EQ(reader.Open(Path("g.rec").c_str(), kPort), 1);
  std::vector<uint8_t> buf(kMaxVideoPayload);
  std::vector<Taken> read;
  for (;;) {
    Taken t;
    uint32_t w = 0, h = 0, len = 0;
    if (!reader.ReadVideoFrame(&w, &h, buf.data(), &len, &t.head)) break;
    t.payload.assign(buf.begin(), buf.begin() + len);
    read.push_back(std::move(t));
  }
  reader.Close();
  ASSERT_EQ(read.size(), synth.video_frames());
  EXPECT_TRUE(read == video);
}

// A recording ended on one thread while another feeds the port: the file
// holds the header and then whole blocks, exactly those pushed first, in
// order; the block being written when the end came is in or out, never cut.
TEST_F(StreamRecording, EndedWhileAnotherThreadFeedsHoldsWholeBlocks) {
  const SysHead h = StreamHead();
  ASSERT_EQ(TAVRO_MP4Play_OpenStream(kPort, &h, 28, 0), 1);
  ASSERT_EQ(TAVRO_MP4Play_StartRecord(kPort, Path("h.rec").c_str()), 1);
  constexpr uint32_t kBlocks = 3000;
  std::vector<Bytes> blocks;
  for (uint32_t i = 0; i < kBlocks; ++i) blocks.push_back(Frame(0, i, 200 + i % 300));

  std::atomic<uint32_t> pushed{0};
  std::thread feeder([&] {
    for (const Bytes &b : blocks) {
      // A full buffer refuses the block (and leaves it out of the
      // recording): make room and offer it again.
      while (TAVRO_MP4Play_InputDataEx(kPort, b.data(), b.size()) != 1)
        TAVRO_MP4Play_ResetSourceBuffer(kPort);
      ++pushed;
    }
  });
  while (pushed.load() < kBlocks / 3) std::this_thread::yield();
  const uint32_t pushed_before_end = pushed.load();
  ASSERT_EQ(TAVRO_MP4Play_StopRecord(kPort), 1);
  feeder.join();

  const Bytes file = ReadAll(Path("h.rec"));
  Bytes expect = HeadBytes(h);
  uint32_t recorded = 0;
  for (; expect.size() < file.size() && recorded < kBlocks; ++recorded)
    expect.insert(expect.end(), blocks[recorded].begin(), blocks[recorded].end());
  EXPECT_EQ(file, expect) << "not the header and the first " << recorded << " blocks";
  EXPECT_GE(recorded, pushed_before_end) << "a block pushed before the end is missing";
}

// The unload routine ends recordings: bytes pushed afterwards stay out.
TEST(StreamRecordingDeathTest, UnloadEndsTheRecording) {
  // The child is forked (the default style), so it writes the file the
  // parent named.
  const fs::path path = fs::temp_directory_path() / ("tavro-unload-" + std::to_string(::getpid()) + ".rec");
  const SysHead h = StreamHead();
  const Bytes f = Frame(0, 1, 100);
  EXPECT_EXIT(
      {
        TAVRO_MP4Play_OpenStream(30, &h, 28, 0);
        TAVRO_MP4Play_StartRecord(30, path.c_str());
        TAVRO_MP4Play_InputData(30, f.data(), f.size());
        UnloadLibrary();
        TAVRO_MP4Play_InputData(30, f.data(), f.size());
        std::_Exit(Port(30).recorder.IsRecording() ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadAll(path), Concat({HeadBytes(h), f}));
  fs::remove(path);
}

}  // namespace
}  // namespace tavro::test

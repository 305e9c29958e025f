// The live-stream exports, through the public interface.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/play_port.h"
#include "stream/frames.h"
#include "tavro_mp4play.h"

namespace tavro::test {
namespace {

// The reserved bytes count up from 0xA0 to 0xB3, so a byte comparison with the header a port keeps
// shows whether each one arrived at its own offset.
SysHead StreamHead(uint32_t type = kStreamVideo) {
  SysHead h{};
  h.nStartCode = kSysHeadStartCode;
  h.nStreamType = type;
  for (int i = 0; i < 20; ++i) h.reserved[i] = static_cast<uint8_t>(0xA0 + i);
  return h;
}

// Ports are state of the whole process, so each test leaves port 12 closed for the next one;
// InputNeedsAnOpenStream relies on that for its first calls. Closing a port that is already closed
// gives 0, which TearDown ignores.
class StreamExports : public testing::Test {
 protected:
  static constexpr uint32_t kPort = 12;
  void TearDown() override { TAVRO_MP4Play_CloseStream(kPort); }
  bool Push(const Bytes &b) { return TAVRO_MP4Play_InputData(kPort, b.data(), b.size()) == 1; }
};

TEST_F(StreamExports, OpenStreamChecksTheSystemHeader) {
  const SysHead good = StreamHead();
  EXPECT_EQ(TAVRO_MP4Play_OpenStream(kPort, nullptr, 28, 500000), 0);
  ASSERT_EQ(TAVRO_MP4Play_OpenStream(kPort, &good, 28, 500000), 1);
  EXPECT_EQ(Port(kPort).bOpened.load(), 1);
  EXPECT_TRUE(Push(Frame(0, 1, 10)));

  // A frame header where the system header belongs: refused, and the
  // stream that was open is closed; the port keeps the rejected bytes.
  const Bytes frame = HeaderOnly(0, 1, 0);
  EXPECT_EQ(TAVRO_MP4Play_OpenStream(kPort, frame.data(), 28, 500000), 0);
  EXPECT_EQ(Port(kPort).bOpened.load(), 0);
  EXPECT_FALSE(Push(Frame(0, 2, 10)));
  const SysHead kept = Port(kPort).sysHead.get();
  EXPECT_EQ(0, std::memcmp(&kept, frame.data(), 28));
}

TEST_F(StreamExports, BufferSizeIsAlways500000) {
  // One size lies below 500,000 and one above. The second pass opens over the stream still open
  // from the first, and its counts hold only if that open empties the buffer.
  for (uint32_t size : {100000u, 1000000u}) {
    SCOPED_TRACE(size);
    const SysHead h = StreamHead();
    ASSERT_EQ(TAVRO_MP4Play_OpenStream(kPort, &h, 28, size), 1);
    // Room for 499,964 + 36 bytes and not one more.
    const Bytes a = Frame(0, 1, 250000 - 36), b = Frame(0, 2, 249964 - 36);
    // With its 36-byte header a takes 250,000 bytes and b 249,964, together 499,964. Then c needs
    // 37 bytes and is refused, while d is a bare header of 36 and fills the buffer to exactly
    // 500,000.
    ASSERT_EQ(TAVRO_MP4Play_InputDataEx(kPort, a.data(), a.size()), 1);
    ASSERT_EQ(TAVRO_MP4Play_InputDataEx(kPort, b.data(), b.size()), 1);
    EXPECT_EQ(TAVRO_MP4Play_GetSourceBufferRemain(kPort), 499964u);
    const Bytes c = Frame(0, 3, 1);
    EXPECT_EQ(TAVRO_MP4Play_InputDataEx(kPort, c.data(), c.size()), 0);
    const Bytes d = Frame(0, 3, 0);
    EXPECT_EQ(TAVRO_MP4Play_InputDataEx(kPort, d.data(), d.size()), 1);
  }
}

TEST_F(StreamExports, OpenStreamExTakesPartOfAHeader) {
  SysHead before = StreamHead(kStreamAudio);
  ASSERT_EQ(TAVRO_MP4Play_OpenStream(kPort, &before, 28, 0), 1);
  Bytes sixteen(16, 0x33);
  EXPECT_EQ(TAVRO_MP4Play_OpenStreamEx(kPort, sixteen.data(), 16, 0, 0), 1);
  const SysHead h = Port(kPort).sysHead.get();
  const auto *bytes = reinterpret_cast<const uint8_t *>(&h);
  // The 16 copied bytes cover the stream type too, yet it does not read 0x33333333, so the type
  // must be set after the copy. The port held an audio header before, so the value cannot be left
  // over from there.
  EXPECT_EQ(h.nStreamType, kStreamVideoAudio);
  EXPECT_EQ(bytes[0], 0x33);
  EXPECT_EQ(bytes[15], 0x33);
  EXPECT_EQ(0, std::memcmp(bytes + 16, reinterpret_cast<const uint8_t *>(&before) + 16, 12))
      << "bytes beyond the length keep their contents";
  EXPECT_EQ(Port(kPort).bSpeedCtrl.load(), 0);
  EXPECT_TRUE(Push(Frame(0, 1, 10)));

  EXPECT_EQ(TAVRO_MP4Play_OpenStreamEx(kPort, nullptr, 28, 0, 1), 1);
  EXPECT_EQ(Port(kPort).bSpeedCtrl.load(), 1);
  EXPECT_EQ(TAVRO_MP4Play_OpenStreamEx(64, nullptr, 28, 0, 1), 0);
}

TEST_F(StreamExports, InputNeedsAnOpenStream) {
  const Bytes f = Frame(0, 1, 10);
  EXPECT_EQ(TAVRO_MP4Play_InputData(kPort, f.data(), f.size()), 0);
  EXPECT_EQ(TAVRO_MP4Play_InputDataEx(kPort, f.data(), f.size()), 0);
  EXPECT_EQ(TAVRO_MP4Play_CloseStream(kPort), 0);
  EXPECT_EQ(TAVRO_MP4Play_GetSourceBufferRemain(kPort), 0u);
  EXPECT_EQ(TAVRO_MP4Play_ResetSourceBuffer(kPort), 0);
  EXPECT_EQ(TAVRO_MP4Play_ResetSourceBufFlag(kPort), 1);
  const SysHead h = StreamHead();
  ASSERT_EQ(TAVRO_MP4Play_OpenStream(kPort, &h, 28, 0), 1);
  EXPECT_EQ(TAVRO_MP4Play_InputData(kPort, nullptr, 100), 0);
  // One byte less than a frame header. The call still gives 1, so a caller cannot tell from the
  // result that the block was ignored.
  EXPECT_EQ(TAVRO_MP4Play_InputData(kPort, f.data(), 35), 1) << "short blocks are ignored";
  EXPECT_EQ(TAVRO_MP4Play_CloseStream(kPort), 1);
  EXPECT_EQ(TAVRO_MP4Play_CloseStream(kPort), 0);
}

TEST_F(StreamExports, RemainCountsCompleteVideoFramesWithHeaders) {
  const SysHead h = StreamHead();
  ASSERT_EQ(TAVRO_MP4Play_OpenStream(kPort, &h, 28, 0), 1);
  // The last header announces 36 payload bytes that have not come, so frame 5 is not counted, nor
  // is the audio frame: 6,000 payload bytes and three headers of 36 make 6,108.
  ASSERT_TRUE(Push(Concat({Frame(0, 1, 1000), Frame(kFrameTypeAudio, 2, 320), Frame(0, 3, 2000),
                           Frame(0, 4, 3000), HeaderOnly(0, 5, 36)})));
  EXPECT_EQ(TAVRO_MP4Play_GetSourceBufferRemain(kPort), 1000u + 2000u + 3000u + 3 * 36);
  EXPECT_EQ(Port(kPort).buffer.GetAudioCount(), 1);
  EXPECT_EQ(TAVRO_MP4Play_ResetSourceBuffer(kPort), 1);
  EXPECT_EQ(TAVRO_MP4Play_GetSourceBufferRemain(kPort), 0u);
  EXPECT_EQ(Port(kPort).buffer.GetAudioCount(), 0);
  // The frame that was still arriving completes.
  ASSERT_TRUE(Push(Bytes(36, 0x77)));
  // Only the payload was pushed after the reset, so the header parsed before it must have outlived
  // the reset: 36 + 36 = 72.
  EXPECT_EQ(TAVRO_MP4Play_GetSourceBufferRemain(kPort), 72u);
}

TEST_F(StreamExports, OpenModeAndBufferNumber) {
  EXPECT_EQ(TAVRO_MP4Play_GetStreamOpenMode(40), -1) << "a port that never opened a file";
  EXPECT_EQ(TAVRO_MP4Play_SetStreamOpenMode(kPort, 2), 2);
  EXPECT_EQ(TAVRO_MP4Play_GetStreamOpenMode(kPort), 2);
  EXPECT_EQ(TAVRO_MP4Play_SetStreamOpenMode(kPort, 0), 0);
  EXPECT_EQ(TAVRO_MP4Play_GetStreamOpenMode(kPort), 0);
  // Opening a stream does not change the mode.
  const SysHead h = StreamHead();
  ASSERT_EQ(TAVRO_MP4Play_OpenStream(kPort, &h, 28, 0), 1);
  EXPECT_EQ(TAVRO_MP4Play_GetStreamOpenMode(kPort), 0);
  EXPECT_EQ(TAVRO_MP4Play_SetStreamOpenMode(kPort, -1), -1);
  EXPECT_EQ(TAVRO_MP4Play_SetPlayerBufNumber(kPort, 17), 1);
  EXPECT_EQ(TAVRO_MP4Play_SetPlayerBufNumber(63, 0), 1);
  EXPECT_EQ(TAVRO_MP4Play_SetPlayerBufNumber(64, 1), 0);
}

int g_fired = 0;
uint32_t g_fired_remain = 0;
// The export takes a plain function pointer, so the results go to globals. A call with another
// port or user value is not counted, which leaves g_fired short and fails the test.
void OnLow(int32_t port, uint32_t remain, TAVRO_USER user, TAVRO_USER) {
  if (port == 12 && user == 77) {
    ++g_fired;
    g_fired_remain = remain;
  }
}

TEST_F(StreamExports, SourceBufferCallbackIsSetAndArmedThroughTheExports) {
  const SysHead h = StreamHead();
  ASSERT_EQ(TAVRO_MP4Play_OpenStream(kPort, &h, 28, 0), 1);
  // Any threshold becomes 500,000; the port need not be open to set it.
  ASSERT_EQ(TAVRO_MP4Play_SetSourceBufCallBack(kPort, 10, OnLow, 77, 0), 1);
  ASSERT_TRUE(Push(Concat({Frame(0, 1, 100), Frame(0, 2, 100), Frame(0, 3, 100)})));
  g_fired = 0;
  CBuffer &b = Port(kPort).buffer;
  std::vector<uint8_t> buf(kMaxVideoPayload);
  FrameHead fh{};
  uint32_t w = 0, hh = 0, len = 0;
  ASSERT_EQ(b.GetVideoFrame(&fh, &w, buf.data(), &len, &hh), 1);
  // Three frames of 136 bytes were queued. The first take leaves 272, under the threshold, and
  // fires; the second is silent because the callback stays disarmed until ResetSourceBufFlag; the
  // third leaves 0 and fires again.
  EXPECT_EQ(g_fired, 1);
  EXPECT_EQ(g_fired_remain, 2u * 136);
  ASSERT_EQ(b.GetVideoFrame(&fh, &w, buf.data(), &len, &hh), 1);
  EXPECT_EQ(g_fired, 1);
  EXPECT_EQ(TAVRO_MP4Play_ResetSourceBufFlag(kPort), 1);
  ASSERT_EQ(b.GetVideoFrame(&fh, &w, buf.data(), &len, &hh), 1);
  EXPECT_EQ(g_fired, 2);
  EXPECT_EQ(g_fired_remain, 0u);
  // Port 12 serves the other tests too, so the callback is taken off again.
  EXPECT_EQ(TAVRO_MP4Play_SetSourceBufCallBack(kPort, 0, nullptr, 0, 0), 1);
}

}  // namespace
}  // namespace tavro::test

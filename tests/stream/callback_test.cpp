// The source-buffer callback: once per arming, on the consumer's thread,
// with the video bytes still queued.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel.h"
#include "stream/buffer.h"
#include "stream/frames.h"

namespace tavro::test {
namespace {

struct Call {
  int32_t port;
  uint32_t remain;
  TAVRO_USER user, user2;
  std::thread::id thread;
};

std::mutex g_calls_lock;
std::vector<Call> g_calls;
CBuffer *g_refill = nullptr;  // when set, the callback feeds this buffer

void Record(int32_t port, uint32_t remain, TAVRO_USER user, TAVRO_USER user2) {
  {
    std::lock_guard<std::mutex> lock(g_calls_lock);
    g_calls.push_back({port, remain, user, user2, std::this_thread::get_id()});
  }
  if (g_refill) {
    // Re-entrant: the buffer's lock is held by this very thread.
    const Bytes more = Frame(0, 900, 40);
    g_refill->InputData(more.data(), more.size());
  }
}

std::vector<Call> TakeCalls() {
  std::lock_guard<std::mutex> lock(g_calls_lock);
  std::vector<Call> out;
  out.swap(g_calls);
  return out;
}

// Takes one video frame on a thread of its own, as the play thread does.
int32_t TakeOnConsumer(CBuffer &b, std::thread::id *consumer) {
  int32_t result = 0;
  std::thread t([&] {
    std::vector<uint8_t> buf(kMaxVideoPayload);
    FrameHead h{};
    uint32_t w = 0, hh = 0, len = 0;
    result = b.GetVideoFrame(&h, &w, buf.data(), &len, &hh);
  });
  *consumer = t.get_id();
  t.join();
  return result;
}

TEST(SourceBufferCallback, FiresOncePerArmingOnTheConsumerThread) {
  CBuffer b;
  b.Open();  // arms
  b.SetSourceBufCallBack(7, Record, 0x1111, 0x2222, kSourceBufferCapacity);
  const Bytes s = Concat({Frame(0, 1, 1000), Frame(0, 2, 2000), Frame(0, 3, 3000)});
  ASSERT_EQ(b.InputData(s.data(), s.size()), 1);
  ASSERT_EQ(b.GetQueuedBytes(), 1000 + 2000 + 3000 + 3 * 36);
  TakeCalls();

  std::thread::id consumer;
  ASSERT_EQ(TakeOnConsumer(b, &consumer), 1);
  std::vector<Call> calls = TakeCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].port, 7);
  EXPECT_EQ(calls[0].remain, 2000u + 3000u + 2 * 36);
  EXPECT_EQ(calls[0].user, 0x1111u);
  EXPECT_EQ(calls[0].user2, 0x2222u);
  EXPECT_EQ(calls[0].thread, consumer);

  ASSERT_EQ(TakeOnConsumer(b, &consumer), 1);
  EXPECT_TRUE(TakeCalls().empty()) << "disarmed until armed again";

  b.ArmCallbackIfOpen();
  ASSERT_EQ(TakeOnConsumer(b, &consumer), 1);
  calls = TakeCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].remain, 0u);

  // A wait that ends in vain fires too, once armed, with nothing queued.
  // The first garbage block completes the header the parser was waiting
  // for as an invalid one (a drop, which does not arm); in the second the
  // search finds nothing, which arms.
  const Bytes garbage(100, 0x77);
  ASSERT_EQ(b.InputData(garbage.data(), garbage.size()), 1);
  ASSERT_EQ(b.InputData(garbage.data(), garbage.size()), 1);
  const uint32_t start = platform::Clock::now_ms();
  EXPECT_EQ(TakeOnConsumer(b, &consumer), 0);
  EXPECT_GE(platform::Clock::now_ms() - start, 400u) << "the take waits for a frame";
  calls = TakeCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].remain, 0u);
  EXPECT_EQ(calls[0].thread, consumer);
}

TEST(SourceBufferCallback, DoesNotFireAboveTheThreshold) {
  CBuffer b;
  b.Open();
  b.SetSourceBufCallBack(0, Record, 0, 0, kSourceBufferCapacity);
  // A small frame and 320,000 bytes of whole frames, then a 200,000-byte
  // frame that the parser completes from earlier partial blocks: over
  // 500,000 queued even after the small frame is taken.
  const Bytes small = Frame(0, 99, 10);
  ASSERT_EQ(b.InputDataEx(small.data(), small.size()), 1);
  for (uint32_t i = 0; i < 2; ++i) {
    const Bytes f = Frame(0, 100 + i, 160000 - 36);
    ASSERT_EQ(b.InputDataEx(f.data(), f.size()), 1);
  }
  const Bytes big = Concat({Frame(0, 1, 200000), Frame(0, 2, 10)});
  for (size_t at = 0; at < big.size(); at += 50000) {
    const Bytes part = Slice(big, at, std::min(big.size(), at + 50000));
    ASSERT_EQ(b.InputData(part.data(), part.size()), 1);
  }
  ASSERT_GT(b.GetQueuedBytes(), 500000 + 46);
  TakeCalls();
  std::thread::id consumer;
  ASSERT_EQ(TakeOnConsumer(b, &consumer), 1);
  EXPECT_TRUE(TakeCalls().empty());
  ASSERT_EQ(TakeOnConsumer(b, &consumer), 1);  // now well below
  EXPECT_EQ(TakeCalls().size(), 1u);
}

TEST(SourceBufferCallback, MayFeedTheSameBuffer) {
  CBuffer b;
  b.Open();
  b.SetSourceBufCallBack(0, Record, 0, 0, kSourceBufferCapacity);
  const Bytes f = Frame(0, 1, 40);
  ASSERT_EQ(b.InputDataEx(f.data(), f.size()), 1);
  TakeCalls();
  g_refill = &b;
  std::thread::id consumer;
  ASSERT_EQ(TakeOnConsumer(b, &consumer), 1);
  g_refill = nullptr;
  EXPECT_EQ(TakeCalls().size(), 1u);
  EXPECT_EQ(FrameNums(TakeQueuedVideo(b)), std::vector<uint32_t>{900});
}

TEST(SourceBufferCallback, NullCallbackIsOff) {
  CBuffer b;
  b.Open();
  b.SetSourceBufCallBack(0, Record, 0, 0, kSourceBufferCapacity);
  b.SetSourceBufCallBack(0, nullptr, 0, 0, kSourceBufferCapacity);
  const Bytes f = Frame(0, 1, 40);
  ASSERT_EQ(b.InputDataEx(f.data(), f.size()), 1);
  TakeCalls();
  std::thread::id consumer;
  ASSERT_EQ(TakeOnConsumer(b, &consumer), 1);
  EXPECT_TRUE(TakeCalls().empty());
}

}  // namespace
}  // namespace tavro::test

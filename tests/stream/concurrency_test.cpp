// Two producers and the two consumers on one buffer at once: every frame
// arrives once, in its producer's order, with its payload intact.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "platform/kernel.h"
#include "stream/buffer.h"
#include "stream/frames.h"

namespace tavro::test {
namespace {

constexpr uint32_t kStreamTag = 1;  // cut anywhere, through InputData
constexpr uint32_t kWholeTag = 2;   // whole frames, through InputDataEx
constexpr uint32_t kPairs = 800;    // video/audio pairs per producer
// Producers hold back audio while this many audio frames wait, so the
// audio lead never reaches the point where the buffer drops audio.
constexpr int32_t kAudioHighWater = 6;
constexpr uint32_t kDeadlineMs = 120000;

struct Got {
  uint32_t tag, num;
  bool intact;
};

uint32_t VideoLength(uint32_t num) { return 200 + (num * 7919u) % 6000; }

// Offers a block until the buffer takes it, as a caller with a full
// buffer does.
template <typename Offer>
bool OfferUntilTaken(Offer offer, std::atomic<bool> &give_up) {
  while (!give_up) {
    if (offer()) return true;
    platform::sleep_ms(1);
  }
  return false;
}

void WaitForAudioRoom(CBuffer &b, std::atomic<bool> &give_up) {
  while (!give_up && b.GetAudioCount() >= kAudioHighWater) platform::sleep_ms(1);
}

TEST(StreamBufferConcurrency, TwoProducersAndBothConsumers) {
  CBuffer b;
  b.Open();
  std::atomic<bool> give_up{false};

  std::thread stream_producer([&] {
    std::mt19937 rng(42);
    std::uniform_int_distribution<uint32_t> cut(36, 3000);
    for (uint32_t i = 0; i < kPairs && !give_up; ++i) {
      WaitForAudioRoom(b, give_up);
      Bytes pair = Concat({Frame(i % 25 ? 0 : kFrameTypeKey, 2 * i, VideoLength(i), kStreamTag),
                           Frame(kFrameTypeAudio, 2 * i + 1, 320, kStreamTag)});
      for (size_t at = 0; at < pair.size();) {
        size_t end = std::min(pair.size(), at + cut(rng));
        if (pair.size() - end < 36) end = pair.size();
        const Bytes block = Slice(pair, at, end);
        OfferUntilTaken([&] { return b.InputData(block.data(), block.size()) == 1; }, give_up);
        at = end;
      }
    }
  });
  std::thread whole_producer([&] {
    for (uint32_t i = 0; i < kPairs && !give_up; ++i) {
      WaitForAudioRoom(b, give_up);
      const Bytes v = Frame(0, 2 * i, VideoLength(i + 3), kWholeTag);
      const Bytes a = Frame(kFrameTypeAudio, 2 * i + 1, 164, kWholeTag);
      OfferUntilTaken([&] { return b.InputDataEx(v.data(), v.size()) == 1; }, give_up);
      OfferUntilTaken([&] { return b.InputDataEx(a.data(), a.size()) == 1; }, give_up);
    }
  });

  std::vector<Got> video, audio;
  const uint32_t start = platform::Clock::now_ms();
  auto timed_out = [&] { return platform::Clock::now_ms() - start > kDeadlineMs; };
  std::thread video_consumer([&] {
    std::vector<uint8_t> buf(kMaxVideoPayload);
    while (video.size() < 2 * kPairs && !timed_out()) {
      FrameHead h{};
      uint32_t w = 0, hh = 0, len = 0;
      if (!b.GetVideoFrame(&h, &w, buf.data(), &len, &hh)) continue;
      // A consumer that falls behind now and then lets the buffer fill, so
      // the producers meet refusals too.
      if (video.size() % 64 == 63) platform::sleep_ms(5);
      video.push_back({h.nReserved1, h.nFrameNum,
                       len == h.nLength && Checksum(buf.data(), len) == h.nReserved2});
    }
  });
  std::thread audio_consumer([&] {
    uint8_t buf[kMaxAudioPayload];
    while (audio.size() < 2 * kPairs && !timed_out()) {
      FrameHead h{};
      uint32_t len = 0;
      if (!b.GetAudioFrame(&h, buf, &len)) continue;
      audio.push_back({h.nReserved1, h.nFrameNum,
                       len == h.nLength && Checksum(buf, len) == h.nReserved2});
    }
  });

  video_consumer.join();
  audio_consumer.join();
  give_up = true;  // producers stuck on a full buffer would otherwise spin on
  stream_producer.join();
  whole_producer.join();

  for (const auto *kind : {&video, &audio}) {
    const bool is_video = kind == &video;
    SCOPED_TRACE(is_video ? "video" : "audio");
    ASSERT_EQ(kind->size(), 2 * kPairs);
    uint32_t next[3] = {0, 0, 0};
    for (const Got &g : *kind) {
      ASSERT_TRUE(g.tag == kStreamTag || g.tag == kWholeTag) << g.tag;
      EXPECT_TRUE(g.intact) << "producer " << g.tag << " frame " << g.num;
      // Each producer's frames arrive in order, none missing or twice.
      const uint32_t expect = 2 * next[g.tag]++ + (is_video ? 0 : 1);
      ASSERT_EQ(g.num, expect) << "producer " << g.tag;
    }
    EXPECT_EQ(next[kStreamTag], kPairs);
    EXPECT_EQ(next[kWholeTag], kPairs);
  }
  EXPECT_EQ(b.GetQueuedBytes(), 0);
  b.Close();
}

}  // namespace
}  // namespace tavro::test

namespace tavro::test {
namespace {

// A consumer waiting for a frame gives up as soon as its stop word is set,
// without the low-water check that a wait run to its end makes; a frame
// that arrives during the wait is still taken.
TEST(StreamBufferConcurrency, AWaitForAFrameEndsWhenTheConsumerIsStopped) {
  CBuffer b;
  b.Open();
  std::atomic<int32_t> stop{0};
  std::vector<uint8_t> payload(kMaxVideoPayload);
  FrameHead head{};
  uint32_t width = 0, height = 0, length = 0;

  std::thread stopper([&] {
    platform::sleep_ms(30);
    stop = 1;
  });
  const uint64_t t0 = platform::Clock::now_ms();
  EXPECT_EQ(b.GetVideoFrame(&head, &width, payload.data(), &length, &height, &stop), 0);
  const uint64_t waited = platform::Clock::now_ms() - t0;
  stopper.join();
  EXPECT_LT(waited, kFrameWaitMs) << "the wait ran its whole length";
  EXPECT_EQ(length, 0u);

  // With the word clear, a frame that comes during the wait is delivered.
  stop = 0;
  // A frame is queued with its last byte, not when the next header comes.
  const Bytes stream = Concat({Frame(kFrameTypeKey, 1, 100), HeaderOnly(2, 2, 100)});
  std::thread feeder([&] {
    platform::sleep_ms(30);
    b.InputData(stream.data(), uint32_t(stream.size()));
  });
  EXPECT_EQ(b.GetVideoFrame(&head, &width, payload.data(), &length, &height, &stop), 1);
  feeder.join();
  EXPECT_EQ(head.nFrameNum, 1u);
}

}  // namespace
}  // namespace tavro::test

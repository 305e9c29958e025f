// Parser throughput: a recorder-like stream pushed in network packets, in
// 64 KiB blocks and in whole frames, against memcpy of the same bytes in the
// same blocks (the floor: the parser copies every payload byte once).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "file/format.h"
#include "stream/buffer.h"

namespace {

using namespace tavro;

struct Stream {
  std::vector<uint8_t> bytes;
  std::vector<size_t> frame_ends;  // offset after each frame
};

// About 4 MB: 25 fps video with a key frame every 25 frames (40 KB) and
// 8 KB frames between, and a 320-byte audio frame every 40 ms.
const Stream &TestStream() {
  static const Stream s = [] {
    Stream st;
    uint32_t x = 12345;
    auto frame = [&](uint32_t type, uint32_t num, uint32_t length) {
      FrameHead h{};
      h.nStartCode = kFrameHeadStartCode;
      h.nFrameType = type;
      h.nFrameNum = num;
      h.nLength = length;
      const auto *p = reinterpret_cast<const uint8_t *>(&h);
      st.bytes.insert(st.bytes.end(), p, p + sizeof h);
      for (uint32_t i = 0; i < length; ++i) {
        x = x * 1664525u + 1013904223u;
        st.bytes.push_back(static_cast<uint8_t>(x >> 24));
      }
      st.frame_ends.push_back(st.bytes.size());
    };
    for (uint32_t i = 0; i < 400; ++i) {
      frame(i % 25 == 0 ? kFrameTypeKey : 0, i, i % 25 == 0 ? 40000 : 8000 + (i * 37) % 2000);
      frame(kFrameTypeAudio, i, 320);
    }
    return st;
  }();
  return s;
}

// Block boundaries for a block size; 0 means at frame boundaries.
std::vector<size_t> Cuts(const Stream &s, size_t block) {
  if (block == 0) return s.frame_ends;
  std::vector<size_t> cuts;
  for (size_t at = block; at < s.bytes.size(); at += block) cuts.push_back(at);
  cuts.push_back(s.bytes.size());
  return cuts;
}

void BM_Parser(benchmark::State &state) {
  const Stream &s = TestStream();
  const std::vector<size_t> cuts = Cuts(s, static_cast<size_t>(state.range(0)));
  CBuffer b;
  b.Open();
  for (auto _ : state) {
    size_t at = 0;
    for (size_t end : cuts) {
      b.InputData(s.bytes.data() + at, static_cast<uint32_t>(end - at));
      at = end;
      // A consumer keeps up: the queues are emptied (their payloads freed)
      // well before the buffer would refuse a block.
      if (b.GetQueuedBytes() > 300000) {
        b.ResetVideo();
        b.ResetAudio();
      }
    }
  }
  b.Close();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(s.bytes.size()));
}

void BM_Memcpy(benchmark::State &state) {
  const Stream &s = TestStream();
  const std::vector<size_t> cuts = Cuts(s, static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> dest(s.bytes.size());
  for (auto _ : state) {
    size_t at = 0;
    for (size_t end : cuts) {
      std::memcpy(dest.data() + at, s.bytes.data() + at, end - at);
      at = end;
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(s.bytes.size()));
}

// 1400: a network packet; 65536: 64 KiB; 0: whole frames.
BENCHMARK(BM_Parser)->Arg(1400)->Arg(65536)->Arg(0);
BENCHMARK(BM_Memcpy)->Arg(1400)->Arg(65536)->Arg(0);

}  // namespace

BENCHMARK_MAIN();

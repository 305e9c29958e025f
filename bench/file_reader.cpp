// Opening and indexing a recording of about 1 GB with 25,000 frames, against
// the floor for that job: a bare loop that reads the same 25,000 frame
// headers, one positioned read each, through the same file layer (whose
// read is one pread at a position). The reader's open adds the system
// header search, the key-frame probe, the 512,000-byte tail read and the
// index entries; the goal is at most 1.2 times the bare walk.
//
// The recording is a sparse file: real headers, payloads that are holes.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "file/mp4_file.h"
#include "platform/file.h"
#include "writer/recording_writer.h"

namespace {

using namespace tavro;

constexpr uint32_t kFrames = 25000;
constexpr uint32_t kFrameBytes = 40000;  // header and payload: 1 GB in all
constexpr uint32_t kGop = 25;

struct SparseRecording {
  std::filesystem::path path;
  bool ok = false;
  SparseRecording() {
    std::random_device rd;
    path = std::filesystem::temp_directory_path() /
           ("bench_file_reader_" + std::to_string(rd()) + std::to_string(rd()) + ".rec");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const SysHead sys = writer::MakeSysHead(kStreamVideo);
    out.write(reinterpret_cast<const char *>(&sys), sizeof sys);
    for (uint32_t i = 0; i < kFrames; ++i) {
      const FrameHead h = writer::MakeFrameHead(i % kGop ? 0 : kFrameTypeKey, i, 1700000000 + i / 25,
                                                i % 25 * 40000, kFrameBytes - kFrameHeadSize, 704, 576);
      out.seekp(static_cast<std::streamoff>(kSysHeadSize + uint64_t{i} * kFrameBytes));
      out.write(reinterpret_cast<const char *>(&h), sizeof h);
    }
    out.close();
    std::filesystem::resize_file(path, kSysHeadSize + uint64_t{kFrames} * kFrameBytes);
    ok = static_cast<bool>(out);
  }
  ~SparseRecording() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

SparseRecording &Recording() {
  static SparseRecording rec;
  return rec;
}

void BM_OpenAndIndex(benchmark::State &state) {
  SparseRecording &rec = Recording();
  auto reader = std::make_unique<CMP4File>();
  for (auto _ : state) {
    if (!reader->Open(rec.path.c_str(), 0)) {
      state.SkipWithError("the recording does not open");
      break;
    }
    benchmark::DoNotOptimize(reader->KeyFrameCount());
    reader->Close();
  }
  state.counters["frames"] = kFrames;
  state.counters["file_MB"] = (kSysHeadSize + double{kFrames} * kFrameBytes) / 1e6;
}
BENCHMARK(BM_OpenAndIndex)->Unit(benchmark::kMillisecond);

void BM_BareHeaderWalk(benchmark::State &state) {
  SparseRecording &rec = Recording();
  platform::File file;
  if (!file.open_read(rec.path.c_str())) {
    state.SkipWithError("cannot open the recording");
    return;
  }
  const uint64_t size = file.size();
  for (auto _ : state) {
    uint32_t keys = 0;
    uint64_t pos = kSysHeadSize;
    while (pos + kFrameHeadSize <= size) {
      FrameHead h;
      uint32_t got = 0;
      file.seek(static_cast<int64_t>(pos), platform::File::Origin::Begin);
      if (!file.read(&h, kFrameHeadSize, &got) || got != kFrameHeadSize ||
          h.nStartCode != kFrameHeadStartCode)
        break;
      keys += h.nFrameType == kFrameTypeKey;
      pos += kFrameHeadSize + uint64_t{h.nLength};
    }
    benchmark::DoNotOptimize(keys);
  }
  state.counters["frames"] = kFrames;
}
BENCHMARK(BM_BareHeaderWalk)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

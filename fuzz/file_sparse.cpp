// The recorded-file reader on files larger than any input: a valid head, a
// hole (a sparse run of zeros, as a lost stretch of a card reads), and a
// tail of frames written many times over with their numbers and clocks
// going on. Such files take the reader past its tail scan's window and up
// to the key-frame index's limit, which whole inputs of a fuzzer's size
// never reach.
//
// The input: a 6-byte layout, then a recording (system header and frames).
//   bytes 0-1  the hole, in 64 KiB units (at most 8 MiB)
//   bytes 2-3  how often the frames after the hole are written (at most
//              40,000 frames and 4 MiB in all)
//   byte  4    the number of frames before the hole (modulo the frames)
//   byte  5    bit 0: the copies' numbers and clocks go on (else repeat)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "reader_walk.h"
#include "recording_mutator.h"

namespace {

using namespace tavro;
using tavro::fuzz::Bytes;

constexpr size_t kLayoutBytes = 6;
constexpr uint64_t kHoleUnit = 64 * 1024;
constexpr uint32_t kMaxHoleUnits = 128;
constexpr size_t kMaxFrames = 40000;
constexpr size_t kMaxTailBytes = 4u << 20;

const std::string &InputPath() {
  static const tavro::fuzz::InputFile file("fuzz_file_sparse");
  return file.path;
}

// Appends the frames once more, numbered on from the last written: video
// frames count up with the clock in 25 fps steps.
void AppendCopy(Bytes &out, const std::vector<Bytes> &frames, uint32_t &num, uint64_t &us, bool go_on) {
  for (const Bytes &f : frames) {
    const size_t at = out.size();
    out.insert(out.end(), f.begin(), f.end());
    if (!go_on) continue;
    uint8_t *h = out.data() + at;
    if (fuzz::LoadU32(h + fuzz::kFieldType) != kFrameTypeAudio) {
      fuzz::StoreU32(h + fuzz::kFieldNum, ++num);
      us += 40000;
    }
    fuzz::StoreU32(h + fuzz::kFieldSecond, static_cast<uint32_t>(us / 1000000u));
    fuzz::StoreU32(h + fuzz::kFieldMicrosecond, static_cast<uint32_t>(us % 1000000u));
  }
}

bool WriteAll(int fd, const Bytes &b, off_t at) {
  size_t done = 0;
  while (done < b.size()) {
    const ssize_t n = pwrite(fd, b.data() + done, b.size() - done, at + static_cast<off_t>(done));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

TAVRO_FUZZ_RECORDING_MUTATOR(kLayoutBytes)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < kLayoutBytes) return 0;
  const uint32_t hole_units = std::min<uint32_t>(data[0] | (uint32_t{data[1]} << 8), kMaxHoleUnits);
  const uint32_t copies = data[2] | (uint32_t{data[3]} << 8);
  const fuzz::RecordingParts parts = fuzz::SplitRecording(data, size, kLayoutBytes);
  const size_t before = parts.frames.empty() ? 0 : data[4] % (parts.frames.size() + 1);
  const bool go_on = data[5] & 1;

  Bytes head = parts.sys_head;
  for (size_t i = 0; i < before; ++i) head.insert(head.end(), parts.frames[i].begin(), parts.frames[i].end());
  const std::vector<Bytes> after(parts.frames.begin() + static_cast<std::ptrdiff_t>(before), parts.frames.end());
  size_t after_bytes = parts.tail.size();
  for (const Bytes &f : after) after_bytes += f.size();

  Bytes tail;
  uint32_t num = 0;
  uint64_t us = 0;
  if (!after.empty()) {
    num = fuzz::LoadU32(after.back().data() + fuzz::kFieldNum);
    us = uint64_t{fuzz::LoadU32(after.back().data() + fuzz::kFieldSecond)} * 1000000u +
         fuzz::LoadU32(after.back().data() + fuzz::kFieldMicrosecond) % 1000000u;
  }
  const size_t most = after.empty() ? 1 : std::min<size_t>(kMaxFrames / after.size(), kMaxTailBytes / std::max<size_t>(after_bytes, 1));
  const size_t times = std::clamp<size_t>(copies, 1, std::max<size_t>(most, 1));
  for (size_t c = 0; c < times; ++c) AppendCopy(tail, after, num, us, go_on && c > 0);
  tail.insert(tail.end(), parts.tail.begin(), parts.tail.end());

  const int fd = open(InputPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  const off_t tail_at = static_cast<off_t>(head.size() + hole_units * kHoleUnit);
  const off_t end = std::max<off_t>(tail_at + static_cast<off_t>(tail.size()), kMinFileSize);
  const bool written = WriteAll(fd, head, 0) && WriteAll(fd, tail, tail_at) && ftruncate(fd, end) == 0;
  close(fd);
  if (!written) return 0;

  uint32_t chosen = 0;
  std::memcpy(&chosen, data, 4);
  tavro::fuzz::WalkRecording(InputPath(), chosen);
  return 0;
}

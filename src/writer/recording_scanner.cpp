/*
 * Reads a recording file through one stream whose position is set afresh for each read. The
 * constructor locates the system header and puts pos_ just behind it; next() then moves pos_ from
 * frame to frame, tallying damage on the way. A failure sets error_, and from then on next()
 * refuses to go on.
 */
#include "writer/recording_scanner.h"

#include <cstring>

namespace tavro::writer {

namespace {
constexpr size_t kScanBlock = 1 << 16;
}

RecordingScanner::RecordingScanner(const std::string &path) : in_(path, std::ios::binary) {
  if (!in_) {
    error_ = "cannot read " + path;
    return;
  }
  in_.seekg(0, std::ios::end);
  const std::streamoff end = in_.tellg();
  size_ = end > 0 ? static_cast<uint64_t>(end) : 0;
  sys_pos_ = find(0, kSysHeadStartCode);
  // find() gives size_ when there is no match, so this sum also catches a missing header, not just
  // a cut one.
  if (sys_pos_ + kSysHeadSize > size_ || read(sys_pos_, &sys_, sizeof sys_) != sizeof sys_) {
    error_ = path + " holds no system header";
    return;
  }
  pos_ = sys_pos_ + kSysHeadSize;
}

size_t RecordingScanner::read(uint64_t pos, void *buf, size_t n) {
  if (pos >= size_) return 0;
  // A short read at the file's end leaves the stream failed, and seekg would then do nothing.
  in_.clear();
  in_.seekg(static_cast<std::streamoff>(pos));
  in_.read(static_cast<char *>(buf), static_cast<std::streamsize>(n));
  return static_cast<size_t>(in_.gcount());
}

uint64_t RecordingScanner::find(uint64_t from, uint32_t code) {
  uint8_t pattern[4];
  std::memcpy(pattern, &code, 4);
  // Blocks overlap by three bytes so a code across a block border is found.
  std::vector<uint8_t> block(kScanBlock + 3);
  // A code starting at byte 65535 of a block ends at 65538, still inside the 65539 bytes read.
  for (uint64_t pos = from; pos < size_; pos += kScanBlock) {
    const size_t got = read(pos, block.data(), block.size());
    for (size_t i = 0; i + 4 <= got; ++i)
      if (std::memcmp(block.data() + i, pattern, 4) == 0) return pos + i;
  }
  return size_;
}

bool RecordingScanner::next(ScannedFrame &frame, bool read_payload) {
  if (!ok()) return false;
  while (!done_ && pos_ < size_) {
    FrameHead h{};
    const size_t got = read(pos_, &h, sizeof h);
    if (got < sizeof h || h.nStartCode != kFrameHeadStartCode) {
      const uint64_t next = find(pos_ + 1, kFrameHeadStartCode);
      if (next >= size_) {
        damage_.trailing_bytes = size_ - pos_;
        break;
      }
      // With a frame expected at 1000 and the next code at 1016, this adds 16 bytes and one run.
      damage_.foreign_bytes += next - pos_;
      ++damage_.foreign_runs;
      pos_ = next;
      continue;
    }
    const uint64_t end = pos_ + kFrameHeadSize + h.nLength;
    if (end > size_) {
      damage_.cut_last = true;
      damage_.cut_pos = pos_;
      damage_.cut_length = h.nLength;
      damage_.cut_present = size_ - pos_ - kFrameHeadSize;
      break;
    }
    frame.pos = pos_;
    frame.head = h;
    frame.payload.clear();
    // Moves on before the payload is read, so a header-only walk steps over it.
    pos_ = end;
    if (read_payload && !this->read_payload(frame)) break;
    return true;
  }
  done_ = true;
  return false;
}

bool RecordingScanner::read_payload(ScannedFrame &frame) {
  // The frame was checked to end inside the file when next() found it.
  frame.payload.resize(frame.head.nLength);
  if (read(frame.pos + kFrameHeadSize, frame.payload.data(), frame.head.nLength) != frame.head.nLength) {
    error_ = "read error";
    frame.payload.clear();
    return false;
  }
  return true;
}

}  // namespace tavro::writer

// A plain front-to-back walk over a recording file for the tools: it finds
// the system header, then hands out whole frames in file order, stepping
// over foreign bytes between frames and stopping at a frame cut short. It
// keeps count of the damage it met. It builds no index and never seeks back.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "file/format.h"

namespace tavro::writer {

struct ScannedFrame {
  uint64_t pos = 0;  // where the frame header begins
  FrameHead head{};
  std::vector<uint8_t> payload;  // empty when the scan skips payloads
};

struct ScanDamage {
  uint64_t foreign_bytes = 0;  // between frames, stepped over
  uint64_t foreign_runs = 0;
  uint64_t trailing_bytes = 0;  // after the last frame, with no frame in them
  bool cut_last = false;        // the last frame's payload runs past the end
  uint64_t cut_pos = 0;
  uint32_t cut_length = 0;
  uint64_t cut_present = 0;     // payload bytes the cut frame has
};

class RecordingScanner {
 public:
  // Opens path and looks for the system header; see ok().
  explicit RecordingScanner(const std::string &path);

  bool ok() const { return error_.empty(); }
  const std::string &error() const { return error_; }
  uint64_t file_size() const { return size_; }
  uint64_t sys_pos() const { return sys_pos_; }
  const SysHead &sys_head() const { return sys_; }
  const ScanDamage &damage() const { return damage_; }

  // The next whole frame, false at the end. With read_payload false only
  // the header is read.
  bool next(ScannedFrame &frame, bool read_payload = true);
  // Reads the payload of a frame that next() handed out without it.
  bool read_payload(ScannedFrame &frame);

 private:
  size_t read(uint64_t pos, void *buf, size_t n);
  uint64_t find(uint64_t from, uint32_t code);

  std::ifstream in_;
  std::string error_;
  uint64_t size_ = 0;
  uint64_t sys_pos_ = 0;
  SysHead sys_{};
  uint64_t pos_ = 0;
  bool done_ = false;
  ScanDamage damage_;
};

}  // namespace tavro::writer

// Writes the bytes of a recording, into memory or into a file, exactly as the
// caller lays them out: headers are written as given, so damaged recordings
// (foreign bytes, wrong lengths, cut frames) are as easy to make as sound ones.
#pragma once

#include <array>
#include <cstdint>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "file/format.h"

namespace tavro::writer {

// A frame header with the start code set and the rest from the arguments.
FrameHead MakeFrameHead(uint32_t type, uint32_t num, uint32_t second, uint32_t microsecond,
                        uint32_t length, uint16_t width = 0, uint16_t height = 0);
// A system header with the start code, the stream type and the 20 rest bytes.
SysHead MakeSysHead(uint32_t stream_type, const std::array<uint8_t, 20> &rest = {});

class RecordingWriter {
 public:
  // Collects the bytes in memory; bytes() hands them out.
  RecordingWriter() = default;
  // Writes into the file at path, truncating it; ok() is false when it could
  // not be created.
  explicit RecordingWriter(const std::string &path);

  RecordingWriter(const RecordingWriter &) = delete;
  RecordingWriter &operator=(const RecordingWriter &) = delete;
  RecordingWriter(RecordingWriter &&) = default;
  RecordingWriter &operator=(RecordingWriter &&) = default;

  // Arbitrary bytes: leading bytes, foreign bytes between frames, anything.
  void write_bytes(std::span<const uint8_t> bytes);
  void write_sys_head(const SysHead &head);
  void write_sys_head(uint32_t stream_type, const std::array<uint8_t, 20> &rest = {}) {
    write_sys_head(MakeSysHead(stream_type, rest));
  }
  // The header exactly as given (nLength is not checked against the payload),
  // then the payload.
  void write_frame(const FrameHead &head, std::span<const uint8_t> payload);
  // The header, then only the first `kept` bytes of the payload: a frame cut
  // short, as at the end of a recording that was interrupted.
  void write_cut_frame(const FrameHead &head, std::span<const uint8_t> payload, size_t kept);
  void write_frame_head(const FrameHead &head);

  // Bytes written so far (the position where the next write begins).
  uint64_t position() const { return position_; }
  // False once anything failed (file not created, a write failed).
  bool ok() const { return ok_; }
  // Flushes and closes a file; the result of every write. Memory: ok().
  bool close();

  // The bytes of an in-memory writer (empty for a file writer).
  const std::vector<uint8_t> &bytes() const { return memory_; }
  std::vector<uint8_t> take_bytes() { return std::move(memory_); }

 private:
  bool to_file_ = false;
  bool ok_ = true;
  uint64_t position_ = 0;
  std::ofstream file_;
  std::vector<uint8_t> memory_;
};

}  // namespace tavro::writer

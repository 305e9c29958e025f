/*
 * Appends raw bytes to a file or a vector, with every kind of write going through write_bytes(). A
 * failure on the file clears ok_ for good, and later writes are dropped. Stream output is
 * buffered, so a file's result is known only after close().
 */
#include "writer/recording_writer.h"

#include <algorithm>
#include <cstring>

namespace tavro::writer {

FrameHead MakeFrameHead(uint32_t type, uint32_t num, uint32_t second, uint32_t microsecond,
                        uint32_t length, uint16_t width, uint16_t height) {
  FrameHead h{};
  h.nStartCode = kFrameHeadStartCode;
  h.nFrameType = type;
  h.nFrameNum = num;
  h.nSecond = second;
  h.nMicrosecond = microsecond;
  h.nLength = length;
  h.wWidth = width;
  h.wHeight = height;
  return h;
}

SysHead MakeSysHead(uint32_t stream_type, const std::array<uint8_t, 20> &rest) {
  SysHead h{};
  h.nStartCode = kSysHeadStartCode;
  h.nStreamType = stream_type;
  // Relies on reserved having room for all 20 bytes.
  std::memcpy(h.reserved, rest.data(), rest.size());
  return h;
}

RecordingWriter::RecordingWriter(const std::string &path)
    : to_file_(true), file_(path, std::ios::binary | std::ios::trunc | std::ios::out) {
  ok_ = file_.is_open();
}

void RecordingWriter::write_bytes(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  if (to_file_) {
    if (!ok_) return;
    file_.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file_) ok_ = false;
  } else {
    memory_.insert(memory_.end(), bytes.begin(), bytes.end());
  }
  position_ += bytes.size();
}

void RecordingWriter::write_sys_head(const SysHead &head) {
  // The struct goes out just as it lies in memory, so its layout and byte order are those of the
  // file.
  write_bytes({reinterpret_cast<const uint8_t *>(&head), sizeof head});
}

void RecordingWriter::write_frame_head(const FrameHead &head) {
  write_bytes({reinterpret_cast<const uint8_t *>(&head), sizeof head});
}

void RecordingWriter::write_frame(const FrameHead &head, std::span<const uint8_t> payload) {
  write_frame_head(head);
  write_bytes(payload);
}

void RecordingWriter::write_cut_frame(const FrameHead &head, std::span<const uint8_t> payload, size_t kept) {
  // nLength stays as given and may claim more than follows. With kept 100 and a payload of 40, all
  // 40 bytes are written; with kept 0, the header stands alone.
  write_frame_head(head);
  write_bytes(payload.first(std::min(kept, payload.size())));
}

bool RecordingWriter::close() {
  if (to_file_ && file_.is_open()) {
    file_.close();
    // Closing flushes what is still buffered, so a full disk may show up only here.
    if (file_.fail()) ok_ = false;
  }
  return ok_;
}

}  // namespace tavro::writer

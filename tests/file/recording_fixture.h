// Small recordings for the reader's tests: laid out frame by frame with the
// recording writer, with plain payloads (the reader never decodes them), or
// synthesised with real H.264 and sound.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "file/mp4_file.h"
#include "support/temp_file.h"
#include "writer/recording_writer.h"
#include "writer/synthetic_recording.h"

namespace tavro::filetest {

inline constexpr uint32_t kBaseSecond = 1700000000;

// A recording's temporary file, removed when the test ends.
struct TempFile : test::TempFile {
  explicit TempFile(const std::string &stem = "reader") : test::TempFile(stem, ".rec") {}
};

// Payload bytes that can never hold a start code (no zero byte).
inline std::vector<uint8_t> PlainPayload(uint32_t length, uint32_t seed) {
  std::vector<uint8_t> p(length);
  for (uint32_t i = 0; i < length; ++i) p[i] = static_cast<uint8_t>(0x40 + (i * 7 + seed) % 0x40);
  return p;
}

// Foreign bytes: no start code in them either.
inline std::vector<uint8_t> Foreign(size_t n) { return std::vector<uint8_t>(n, 0x11); }

// A recording laid out in memory, frame by frame.
class Layout {
 public:
  explicit Layout(uint32_t stream_type = kStreamVideoAudio, size_t leading_bytes = 0) {
    if (leading_bytes) writer_->write_bytes(Foreign(leading_bytes));
    writer_->write_sys_head(stream_type);
  }

  static FrameHead Head(uint32_t type, uint32_t num, uint32_t ms, uint32_t length,
                        uint16_t width = 0, uint16_t height = 0) {
    return writer::MakeFrameHead(type, num, kBaseSecond + ms / 1000, (ms % 1000) * 1000, length,
                                 width, height);
  }

  // Each returns the position of the frame's header.
  uint64_t Frame(const FrameHead &head) {
    const uint64_t at = writer_->position();
    writer_->write_frame(head, PlainPayload(head.nLength, head.nFrameNum));
    return at;
  }
  uint64_t Key(uint32_t num, uint32_t ms, uint32_t length = 100, uint16_t w = 352,
               uint16_t h = 288) {
    return Frame(Head(kFrameTypeKey, num, ms, length, w, h));
  }
  uint64_t Video(uint32_t num, uint32_t ms, uint32_t length = 60) {
    return Frame(Head(0, num, ms, length));
  }
  uint64_t Audio(uint32_t num, uint32_t ms, uint32_t length = 320) {
    return Frame(Head(kFrameTypeAudio, num, ms, length));
  }
  // A header whose length is whatever the test says, and `payload` bytes.
  uint64_t RawFrame(const FrameHead &head, uint32_t payload) {
    const uint64_t at = writer_->position();
    writer_->write_frame_head(head);
    writer_->write_bytes(PlainPayload(payload, head.nFrameNum));
    return at;
  }
  uint64_t Cut(const FrameHead &head, size_t kept) {
    const uint64_t at = writer_->position();
    writer_->write_cut_frame(head, PlainPayload(head.nLength, head.nFrameNum), kept);
    return at;
  }
  void Bytes(const std::vector<uint8_t> &bytes) { writer_->write_bytes(bytes); }
  void ForeignBytes(size_t n) { writer_->write_bytes(Foreign(n)); }

  uint64_t size() const { return writer_->position(); }
  const std::vector<uint8_t> &bytes() const { return writer_->bytes(); }

  void Save(const TempFile &file) const {
    std::ofstream out(file.path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes().data()),
              static_cast<std::streamsize>(bytes().size()));
    ASSERT_TRUE(out.good()) << file.str();
  }

 private:
  std::unique_ptr<writer::RecordingWriter> writer_ = std::make_unique<writer::RecordingWriter>();
};

inline void AppendTo(const TempFile &file, const std::vector<uint8_t> &bytes) {
  std::ofstream out(file.path, std::ios::binary | std::ios::app);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good());
}

// Writes bytes at a far offset of an existing file (which may be sparse).
inline void WriteAt(const TempFile &file, uint64_t offset, const std::vector<uint8_t> &bytes) {
  std::fstream out(file.path, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(offset));
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good());
}

// The reader is large (its index is a fixed array): tests keep it on the heap.
inline std::unique_ptr<CMP4File> NewReader() { return std::make_unique<CMP4File>(); }

struct ReadFrame {
  FrameHead head{};
  std::vector<uint8_t> payload;
};

// Every frame the video reader delivers, up to its first 0.
inline std::vector<ReadFrame> ReadAllVideo(CMP4File &reader, uint32_t limit = 100000) {
  std::vector<ReadFrame> frames;
  std::vector<uint8_t> buffer(kMaxVideoPayload);
  uint32_t w = 0, h = 0, length = 0;
  FrameHead head{};
  while (frames.size() < limit && reader.ReadVideoFrame(&w, &h, buffer.data(), &length, &head))
    frames.push_back({head, std::vector<uint8_t>(buffer.begin(), buffer.begin() + length)});
  return frames;
}

inline std::vector<ReadFrame> ReadAllAudio(CMP4File &reader, uint32_t limit = 100000) {
  std::vector<ReadFrame> frames;
  std::vector<uint8_t> buffer(kMaxAudioPayload);
  uint32_t length = 0;
  FrameHead head{};
  while (frames.size() < limit && reader.ReadAudioFrame(&length, buffer.data(), &head))
    frames.push_back({head, std::vector<uint8_t>(buffer.begin(), buffer.begin() + length)});
  return frames;
}

inline std::vector<uint32_t> FrameNums(const std::vector<ReadFrame> &frames) {
  std::vector<uint32_t> nums;
  for (const auto &f : frames) nums.push_back(f.head.nFrameNum);
  return nums;
}

// Real H.264 and PCM sound: 25 fps, a key frame every 25 frames (at frame
// indexes 0, 25, 50 and times 0, 1000, 2000 ms), small pictures.
inline writer::SynthOptions SmallSynth(uint32_t frames = 75, uint32_t stream_type = 3) {
  writer::SynthOptions o;
  o.width = 176;
  o.height = 144;
  o.fps = 25;
  o.gop = 25;
  o.frames = frames;
  o.stream_type = stream_type;
  o.audio = stream_type == kStreamVideo ? writer::AudioCodec::None : writer::AudioCodec::Pcm;
  return o;
}

// The frames of a synthetic recording, as the writer made them.
inline std::vector<writer::Frame> SynthFrames(const writer::SynthOptions &options) {
  writer::SyntheticRecording rec(options);
  std::vector<writer::Frame> frames;
  writer::Frame f;
  while (rec.next(f)) frames.push_back(f);
  EXPECT_TRUE(rec.ok()) << rec.error();
  return frames;
}

}  // namespace tavro::filetest

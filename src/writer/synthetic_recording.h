// A synthetic recording: H.264 video of the test pattern and a sine tone,
// laid out as a recorder lays out its files. Everything about it follows
// from the options, so the same options give the same bytes.
//
// Video frame i is stamped start + i / fps seconds and numbered
// first_frame_num + i; key frames (type 1, carrying the picture size) come
// every gop frames from frame 0, the others are type 0. Audio frame k
// (type 8) is stamped start + 40 ms * k and carries the number of the video
// frame written last (first_frame_num before any). Frames are in time order,
// a video frame before an audio frame of the same time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "file/format.h"
#include "writer/audio_encoder.h"
#include "writer/recording_writer.h"
#include "writer/test_tone.h"

namespace tavro::writer {

struct SynthOptions {
  int width = 704;
  int height = 576;          // both even
  int fps = 25;
  int gop = 25;              // key-frame interval in video frames
  uint32_t frames = 0;       // video frames; 0: duration_ms decides
  uint32_t duration_ms = 10000;
  // Goes into the system header. Video frames are made unless it is 2;
  // audio frames unless it is 1 or audio is None.
  uint32_t stream_type = kStreamVideoAudio;  // 1 video only, 2 audio only, 3 both
  AudioCodec audio = AudioCodec::Pcm;
  double tone_hz = kToneHz;                  // the sound: a sine of this frequency
  int tone_amplitude = kToneAmplitude;       // and peak value
  uint32_t start_second = 1700000000;
  uint32_t start_microsecond = 0;            // below 1000000
  uint32_t first_frame_num = 0;
  int crf = 26;
  std::array<uint8_t, 20> sys_rest{};        // the system header's last 20 bytes

  // Damage, as recorders and networks leave it (WriteSyntheticRecording
  // only; the frames themselves stay as they are). Damage bytes hold no
  // start code.
  uint32_t leading_bytes = 0;   // before the system header
  uint32_t foreign_bytes = 0;   // after every foreign_every-th frame
  uint32_t foreign_every = 0;   // 0: none
  int64_t cut_last = -1;        // payload bytes the last frame keeps; -1: all
};

// n bytes of damage: no zero byte, so no start code, anywhere in them.
std::vector<uint8_t> DamageBytes(size_t n);

// The checks the generator makes; an empty string when the options are good.
std::string CheckSynthOptions(const SynthOptions &options);

struct Frame {
  FrameHead head{};
  std::vector<uint8_t> payload;
};

class SyntheticRecording {
 public:
  explicit SyntheticRecording(const SynthOptions &options);
  ~SyntheticRecording();
  SyntheticRecording(const SyntheticRecording &) = delete;
  SyntheticRecording &operator=(const SyntheticRecording &) = delete;

  // False (with error()) when the options are bad or encoding failed.
  bool ok() const { return error_.empty(); }
  const std::string &error() const { return error_; }

  SysHead sys_head() const;
  bool has_video() const;
  bool has_audio() const;
  uint32_t video_frames() const { return video_total_; }
  uint32_t audio_frames() const { return audio_total_; }
  uint32_t total_frames() const { return video_total_ + audio_total_; }

  // The next frame in recording order; false at the end or on failure.
  bool next(Frame &frame);

 private:
  bool next_video(Frame &frame);
  bool next_audio(Frame &frame);
  uint64_t video_time_us(uint32_t i) const;
  uint64_t audio_time_us(uint32_t k) const;
  void stamp(FrameHead &head, uint64_t offset_us) const;

  SynthOptions options_;
  std::string error_;
  uint32_t video_total_ = 0, audio_total_ = 0;
  uint32_t video_done_ = 0, audio_done_ = 0;
  uint32_t last_video_num_ = 0;
  struct Codecs;
  std::unique_ptr<Codecs> codecs_;
};

// Called after each frame with (frames written, frames in all).
using Progress = std::function<void(uint32_t, uint32_t)>;

// Writes the whole recording: system header, then every frame, with the
// damage the options ask for.
bool WriteSyntheticRecording(const SynthOptions &options, RecordingWriter &out,
                             std::string *error = nullptr, const Progress &progress = {});
// The whole recording in memory; empty on failure.
std::vector<uint8_t> SynthesizeRecording(const SynthOptions &options, std::string *error = nullptr);
// The whole recording into a file; on failure the file is removed.
bool SynthesizeRecordingFile(const SynthOptions &options, const std::string &path,
                             std::string *error = nullptr, const Progress &progress = {});

}  // namespace tavro::writer

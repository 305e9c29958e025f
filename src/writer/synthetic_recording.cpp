/*
 * Makes up a recording from a drawn picture pattern and a tone, encoded as they are asked for. The
 * constructor checks the options, fixes how many frames of each kind there will be and opens the
 * codecs. next() then merges the two series by time, one frame a call, using the counts done so
 * far as its only clock. WriteSyntheticRecording() drives that loop and puts in the damage the
 * options ask for; the last two functions run it into memory or a file.
 */
#include "writer/synthetic_recording.h"

#include <filesystem>

#include "platform/encode/h264_encoder.h"
#include "writer/test_pattern.h"
#include "writer/test_tone.h"
#include "writer/video_limits.h"

namespace tavro::writer {

namespace {

uint64_t SpanUs(const SynthOptions &o) {
  // A frame count wins over a duration: 50 frames at 25 fps span 2,000,000 us.
  if (o.frames) return static_cast<uint64_t>(o.frames) * 1000000ull / static_cast<uint64_t>(o.fps);
  return static_cast<uint64_t>(o.duration_ms) * 1000ull;
}

}  // namespace

std::vector<uint8_t> DamageBytes(size_t n) {
  std::vector<uint8_t> bytes(n);
  // Counts E0 to EF and starts over every 16 bytes.
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(0xE0 + i % 16);
  return bytes;
}

std::string CheckSynthOptions(const SynthOptions &o) {
  // Sides must be even because I420 stores its colour planes at half the width and height.
  if (o.width <= 0 || o.height <= 0 || o.width % 2 || o.height % 2 || o.width > kMaxPictureSide ||
      o.height > kMaxPictureSide)
    return "picture size must be even and between 2x2 and 4096x4096";
  if (o.fps <= 0 || o.fps > kMaxFps) return "frame rate must be between 1 and 240";
  if (o.gop <= 0) return "key-frame interval must be at least 1";
  if (o.frames == 0 && o.duration_ms == 0) return "nothing to write: no frames and no duration";
  if (o.start_microsecond >= 1000000) return "start microseconds must be below 1000000";
  if (o.crf < 0 || o.crf > 51) return "quality (crf) must be between 0 and 51";
  // Either both are zero, for no foreign bytes, or both are set.
  if ((o.foreign_every == 0) != (o.foreign_bytes == 0)) return "foreign bytes need both a count and an interval";
  if (o.cut_last < -1) return "the cut keeps -1 (all) or more payload bytes";
  // Written as a negation so that a NaN frequency is refused too, since comparisons with NaN are
  // false.
  if (!(o.tone_hz > 0 && o.tone_hz < kAudioSampleRate / 2.0) || o.tone_amplitude < 0 ||
      o.tone_amplitude > 32767)
    return "the tone must lie below 4000 Hz with a peak of at most 32767";
  return {};
}

struct SyntheticRecording::Codecs {
  platform::H264Encoder video;
  platform::I420Picture picture;
  platform::EncodedPicture encoded;
  AudioEncoder audio;
  std::vector<int16_t> samples;
  explicit Codecs(AudioCodec codec) : audio(codec), samples(kAudioFrameSamples) {}
};

SyntheticRecording::SyntheticRecording(const SynthOptions &options) : options_(options) {
  error_ = CheckSynthOptions(options_);
  if (!error_.empty()) return;
  const uint64_t span_us = SpanUs(options_);
  if (has_video()) {
    // A duration is rounded up to whole pictures: 1,010,000 us at 25 fps is 25.25 and gives 26.
    video_total_ = options_.frames ? options_.frames
                                   : static_cast<uint32_t>((span_us * options_.fps + 999999) / 1000000);
  }
  // Rounded up as well, so the sound covers the whole span and its last frame may run past it.
  if (has_audio()) audio_total_ = static_cast<uint32_t>((span_us + kAudioFrameUs - 1) / kAudioFrameUs);
  // Options that pass the check can still cancel out, such as an audio-only stream with
  // AudioCodec::None.
  if (total_frames() == 0) {
    error_ = "nothing to write: the stream type and audio options leave no frames";
    return;
  }
  codecs_ = std::make_unique<Codecs>(options_.audio);
  if (has_video()) {
    platform::H264EncoderConfig config;
    config.width = options_.width;
    config.height = options_.height;
    config.fps = options_.fps;
    config.gop = options_.gop;
    config.crf = options_.crf;
    if (!codecs_->video.open(config)) {
      error_ = codecs_->video.error();
      return;
    }
    codecs_->picture.allocate(options_.width, options_.height);
  }
  // Sound frames carry the number of the latest picture; in a stream without pictures they all
  // keep this one.
  last_video_num_ = options_.first_frame_num;
}

// Defined here because destroying codecs_ needs the complete Codecs type.
SyntheticRecording::~SyntheticRecording() = default;

bool SyntheticRecording::has_video() const { return options_.stream_type != kStreamAudio; }

bool SyntheticRecording::has_audio() const {
  return options_.audio != AudioCodec::None && options_.stream_type != kStreamVideo;
}

SysHead SyntheticRecording::sys_head() const { return MakeSysHead(options_.stream_type, options_.sys_rest); }

uint64_t SyntheticRecording::video_time_us(uint32_t i) const {
  // Worked out from the index, not by adding up steps, so rounding does not pile up: at 30 fps the
  // times are 0, 33333, 66666, 100000.
  return static_cast<uint64_t>(i) * 1000000ull / static_cast<uint64_t>(options_.fps);
}

uint64_t SyntheticRecording::audio_time_us(uint32_t k) const { return static_cast<uint64_t>(k) * kAudioFrameUs; }

void SyntheticRecording::stamp(FrameHead &head, uint64_t offset_us) const {
  // The start's fraction is added before splitting: 900000 plus an offset of 200000 gives one more
  // second and 100000 us.
  const uint64_t us = options_.start_microsecond + offset_us;
  head.nSecond = options_.start_second + static_cast<uint32_t>(us / 1000000ull);  // wraps like a clock
  head.nMicrosecond = static_cast<uint32_t>(us % 1000000ull);
}

bool SyntheticRecording::next(Frame &frame) {
  if (!ok()) return false;
  const bool video_left = video_done_ < video_total_;
  const bool audio_left = audio_done_ < audio_total_;
  // On equal times the picture goes first, so a stream with both kinds begins with its key frame.
  if (video_left && (!audio_left || video_time_us(video_done_) <= audio_time_us(audio_done_)))
    return next_video(frame);
  if (audio_left) return next_audio(frame);
  return false;
}

bool SyntheticRecording::next_video(Frame &frame) {
  const uint32_t i = video_done_;
  DrawTestPattern(i, codecs_->picture);
  if (!codecs_->video.encode(codecs_->picture, codecs_->encoded)) {
    error_ = codecs_->video.error();
    return false;
  }
  const bool key = i % static_cast<uint32_t>(options_.gop) == 0;
  // The header's type comes from the index (with gop 25: pictures 0, 25, 50), so it must agree
  // with what the encoder really made.
  if (codecs_->encoded.key != key) {
    error_ = "the encoder did not keep the key-frame interval";
    return false;
  }
  const uint32_t num = options_.first_frame_num + i;
  frame.payload = codecs_->encoded.data;
  // Only key frames carry the picture size; the others leave it 0. The sides fit 16 bits because
  // CheckSynthOptions() caps them.
  frame.head = key ? MakeFrameHead(kFrameTypeKey, num, 0, 0, static_cast<uint32_t>(frame.payload.size()),
                                   static_cast<uint16_t>(options_.width), static_cast<uint16_t>(options_.height))
                   : MakeFrameHead(0, num, 0, 0, static_cast<uint32_t>(frame.payload.size()));
  stamp(frame.head, video_time_us(i));
  last_video_num_ = num;
  ++video_done_;
  return true;
}

bool SyntheticRecording::next_audio(Frame &frame) {
  const uint32_t k = audio_done_;
  // The start is an absolute sample number, so each frame takes up the tone where the one before
  // ended.
  DrawTestTone(static_cast<uint64_t>(k) * kAudioFrameSamples, codecs_->samples, options_.tone_hz,
               options_.tone_amplitude);
  if (!codecs_->audio.encode(codecs_->samples, frame.payload)) {
    error_ = "audio encoding failed";
    return false;
  }
  // Goes into the header's width field. The cast to 8 bits keeps a negative code from filling the
  // upper byte: -1 becomes 0x00FF, not 0xFFFF.
  const uint8_t code = static_cast<uint8_t>(AudioCodecHeaderCode(options_.audio));
  frame.head = MakeFrameHead(kFrameTypeAudio, last_video_num_, 0, 0, static_cast<uint32_t>(frame.payload.size()), code);
  stamp(frame.head, audio_time_us(k));
  ++audio_done_;
  return true;
}

bool WriteSyntheticRecording(const SynthOptions &options, RecordingWriter &out, std::string *error,
                             const Progress &progress) {
  SyntheticRecording synth(options);
  auto fail = [&](const std::string &why) {
    if (error) *error = why;
    return false;
  };
  if (!synth.ok()) return fail(synth.error());
  out.write_bytes(DamageBytes(options.leading_bytes));
  out.write_sys_head(synth.sys_head());
  const std::vector<uint8_t> foreign = DamageBytes(options.foreign_bytes);
  Frame frame;
  uint32_t done = 0;
  const uint32_t total = synth.total_frames();
  while (synth.next(frame)) {
    ++done;
    // "Last" is in merged order, so the cut may hit a picture or a sound frame. A cut_last of 0
    // keeps just the header.
    if (done == total && options.cut_last >= 0) {
      out.write_cut_frame(frame.head, frame.payload, static_cast<size_t>(options.cut_last));
    } else {
      out.write_frame(frame.head, frame.payload);
    }
    // With an interval of 10 and 30 frames, the bytes follow frames 10 and 20 but not 30, so
    // nothing comes after the last frame.
    if (options.foreign_every && done % options.foreign_every == 0 && done < total) out.write_bytes(foreign);
    if (!out.ok()) return fail("writing the recording failed");
    if (progress) progress(done, total);
  }
  // next() returns false both at the end and when encoding fails; ok() tells them apart.
  if (!synth.ok()) return fail(synth.error());
  return true;
}

std::vector<uint8_t> SynthesizeRecording(const SynthOptions &options, std::string *error) {
  RecordingWriter out;
  // A success holds at least the system header, so an empty result means failure.
  if (!WriteSyntheticRecording(options, out, error)) return {};
  return out.take_bytes();
}

bool SynthesizeRecordingFile(const SynthOptions &options, const std::string &path, std::string *error,
                             const Progress &progress) {
  RecordingWriter out(path);
  if (!out.ok()) {
    if (error) *error = "cannot create " + path;
    return false;
  }
  bool written = WriteSyntheticRecording(options, out, error, progress);
  // close() comes first in the test so that it runs even after a failed write, whose own error
  // text is then kept.
  if (!out.close() && written) {
    if (error) *error = "writing " + path + " failed";
    written = false;
  }
  // A half-written recording would pass for a damaged one: leave none.
  if (!written) {
    std::error_code ignored;
    // The error_code form does not throw when the file cannot be removed.
    std::filesystem::remove(path, ignored);
  }
  return written;
}

}  // namespace tavro::writer

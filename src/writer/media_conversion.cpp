/*
 * Converts a media file into a recording with pictures and sound interleaved in time. run() opens
 * the source, writes the system head, then hands each item to on_picture, on_packet or on_sound;
 * these put stamped frames in two queues, which write_ready merges into the output. Pictures are
 * either encoded anew at a constant rate or copied as packets. Stamps count from one origin,
 * normally the first picture, and no frame is made until it is set. ConvertMedia and
 * ConvertMediaFile wrap this with option checks and cleanup.
 */
#include "writer/media_conversion.h"

#include <cmath>
#include <deque>
#include <filesystem>

#include "platform/encode/h264_encoder.h"
#include "platform/encode/media_reader.h"
#include "writer/h264_headers.h"
#include "writer/synthetic_recording.h"
#include "writer/video_limits.h"

namespace tavro::writer {

namespace {

// Sound held back while the first picture is awaited, at most (samples).
constexpr size_t kMaxEarlySound = 60 * kAudioSampleRate;

// A finished frame waiting in a queue; write() sets the clock time in its head just before output.
struct Timed {
  uint64_t us = 0;  // from the recording's start
  Frame frame;
};

// Runs one conversion: the origin, counters and queues are not reset, so each input needs a new
// object.
class Converter {
 public:
  Converter(const ConvertOptions &options, RecordingWriter &out) : options_(options), out_(out) {}

  bool run(const std::string &input, ConvertResult &result, std::string &error, const ConvertProgress &progress);

 private:
  bool open(const std::string &input);
  bool on_picture(const platform::I420Picture &picture, double seconds);
  bool on_packet(platform::MediaItem &item);
  // The earliest stamp a later video frame can have; write_ready lets sound go only up to it.
  // Copied stamps may repeat, so there it is the last one used.
  uint64_t next_video_us() const { return options_.copy_video ? last_video_us_ : slot_us(slots_); }
  bool on_sound(const std::vector<int16_t> &samples, double seconds);
  bool flush_pictures_up_to(double seconds);
  bool encode_slot();
  bool make_audio_frames(bool final);
  void set_origin(double seconds);
  bool write_ready(bool final);
  void write(Timed &t);
  // Computed from the index, not by adding a rounded step, so errors do not build up: at 30 fps
  // slot 1 is 33333 us and slot 3 exactly 100000.
  uint64_t slot_us(uint32_t i) const { return static_cast<uint64_t>(i) * 1000000ull / static_cast<uint64_t>(fps_); }
  // The limit is exclusive and 0 means none: 1000 ms at 25 fps admits slots 0 to 24, as slot 25
  // starts at 1000000 us.
  bool past_limit(uint64_t us) const {
    return options_.max_duration_ms && us >= static_cast<uint64_t>(options_.max_duration_ms) * 1000ull;
  }
  bool fail(const std::string &why) {
    if (error_.empty()) error_ = why;
    return false;
  }

  ConvertOptions options_;
  RecordingWriter &out_;
  std::string error_;
  platform::MediaReader reader_;
  platform::H264Encoder encoder_;
  std::unique_ptr<AudioEncoder> audio_encoder_;
  bool video_ = false, audio_ = false;
  int fps_ = 25, gop_ = 25;

  bool have_origin_ = false;
  double origin_ = 0.0;
  // Video: the picture shown until a later one arrives.
  platform::I420Picture held_;
  bool have_held_ = false;
  double held_seconds_ = 0.0;
  // Slots encoded so far, and so the index of the next one.
  uint32_t slots_ = 0;
  // Set at the duration limit; no later picture is then queued, and sound no longer waits for
  // video.
  bool video_full_ = false;
  // Copied video: the parameter sets seen last, and the last stamp.
  std::vector<uint8_t> parameter_sets_;
  uint64_t last_video_us_ = 0;
  platform::EncodedPicture encoded_;
  // Sound not yet cut into frames, and where it begins.
  std::deque<int16_t> sound_;
  bool have_sound_start_ = false;
  double sound_start_ = 0.0;
  bool sound_aligned_ = false;
  uint32_t audio_made_ = 0;
  bool audio_full_ = false;
  std::vector<int16_t> block_;

  std::deque<Timed> video_out_, audio_out_;
  uint32_t last_video_num_ = 0;
  ConvertResult result_;
};

bool Converter::open(const std::string &input) {
  platform::MediaReaderConfig config;
  config.width = options_.width;
  config.height = options_.height;
  config.sample_rate = kAudioSampleRate;
  config.video = options_.video;
  config.audio = options_.audio != AudioCodec::None;
  config.copy_video = options_.copy_video;
  if (!reader_.open(input, config)) return fail(reader_.error());
  video_ = reader_.has_video();
  audio_ = reader_.has_audio();
  if (video_ && options_.copy_video) {
    parameter_sets_ = reader_.video_headers();
    result_.width = reader_.width();
    result_.height = reader_.height();
    result_.fps = static_cast<int>(std::lround(reader_.frame_rate()));
  } else if (video_) {
    fps_ = options_.fps;
    if (fps_ <= 0) {
      const double rate = reader_.frame_rate();
      fps_ = rate > 0 ? static_cast<int>(std::lround(rate)) : 25;
    }
    // A rate such as 29.97 has become 30 by now; one that rounds to 0 or lies above kMaxFps falls
    // back to 25.
    if (fps_ < 1 || fps_ > kMaxFps) fps_ = 25;
    gop_ = options_.gop > 0 ? options_.gop : fps_;
    platform::H264EncoderConfig ec;
    ec.width = reader_.width();
    ec.height = reader_.height();
    ec.fps = fps_;
    ec.gop = gop_;
    ec.crf = options_.crf;
    if (!encoder_.open(ec)) return fail(encoder_.error());
    result_.width = ec.width;
    result_.height = ec.height;
    result_.fps = fps_;
  }
  if (audio_) {
    audio_encoder_ = std::make_unique<AudioEncoder>(options_.audio);
    block_.resize(kAudioFrameSamples);
  }
  result_.stream_type = video_ && audio_ ? kStreamVideoAudio : video_ ? kStreamVideo : kStreamAudio;
  // Sound written before the first picture carries that picture's number.
  last_video_num_ = options_.first_frame_num;
  return true;
}

void Converter::set_origin(double seconds) {
  have_origin_ = true;
  origin_ = seconds;
}

bool Converter::encode_slot() {
  const uint32_t i = slots_;
  const uint64_t us = slot_us(i);
  if (past_limit(us)) {
    video_full_ = true;
    return true;
  }
  if (!encoder_.encode(held_, encoded_)) return fail(encoder_.error());
  const bool key = i % static_cast<uint32_t>(gop_) == 0;
  // The head's type follows from the slot index, so the encoder has to agree. With an interval of
  // 25, slots 0, 25 and 50 must be key frames.
  if (encoded_.key != key) return fail("the encoder did not keep the key-frame interval");
  Timed t;
  t.us = us;
  const uint32_t length = static_cast<uint32_t>(encoded_.data.size());
  t.frame.head = key ? MakeFrameHead(kFrameTypeKey, options_.first_frame_num + i, 0, 0, length,
                                     static_cast<uint16_t>(held_.width), static_cast<uint16_t>(held_.height))
                     : MakeFrameHead(0, options_.first_frame_num + i, 0, 0, length);
  t.frame.payload.swap(encoded_.data);
  video_out_.push_back(std::move(t));
  ++slots_;
  ++result_.video_frames;
  if (key) ++result_.key_frames;
  return true;
}

// Every slot whose time comes before `seconds` (less a quarter frame, so a
// picture stamped a hair late still gets its own slot) shows the held picture.
bool Converter::flush_pictures_up_to(double seconds) {
  if (!have_held_) return true;
  // At 25 fps the slack is 0.01 s. With origin 0, a picture at 0.08 first fills slots 0 and 1 with
  // the held one, and slot 2 (0.09 with slack) is left for it. A picture at 0.045 still gets slot
  // 1.
  const double slack = 0.25 / fps_;
  while (!video_full_ && static_cast<double>(slot_us(slots_)) / 1e6 + slack < seconds - origin_)
    if (!encode_slot()) return false;
  return true;
}

bool Converter::on_picture(const platform::I420Picture &picture, double seconds) {
  if (!have_origin_) set_origin(seconds);
  // Must come before held_ is replaced, as the slots up to now belong to the old picture. When
  // pictures come faster than slots, some are not shown: with stamps 0, 0.02 and 0.04 at 25 fps,
  // the second is dropped.
  if (!flush_pictures_up_to(seconds)) return false;
  held_ = picture;
  have_held_ = true;
  held_seconds_ = seconds;
  return true;
}

bool Converter::on_packet(platform::MediaItem &item) {
  if (video_full_) return true;
  if (!have_origin_) {
    if (!item.key) return true;  // nothing decodes before the first key frame
    set_origin(item.seconds);
  }
  const double offset = std::max(0.0, item.seconds - origin_);
  // Stamps never go backwards within the video.
  const uint64_t us = std::max(last_video_us_, static_cast<uint64_t>(std::llround(offset * 1e6)));
  if (past_limit(us)) {
    video_full_ = true;
    return true;
  }
  std::vector<uint8_t> sets = ParameterSets(item.access_unit);
  std::vector<uint8_t> payload;
  if (!sets.empty()) {
    // The unit brings its own sets: remember them for later key frames and copy it unchanged.
    parameter_sets_ = std::move(sets);
  } else if (item.key) {
    payload = parameter_sets_;  // so decoding can start at this key frame
  }
  payload.insert(payload.end(), item.access_unit.begin(), item.access_unit.end());
  // Counts queued frames only, so skipped packets leave no gaps in the numbers.
  const uint32_t num = options_.first_frame_num + result_.video_frames;
  const uint32_t length = static_cast<uint32_t>(payload.size());
  Timed t;
  t.us = us;
  t.frame.head = item.key ? MakeFrameHead(kFrameTypeKey, num, 0, 0, length, static_cast<uint16_t>(result_.width),
                                          static_cast<uint16_t>(result_.height))
                          : MakeFrameHead(0, num, 0, 0, length);
  t.frame.payload = std::move(payload);
  video_out_.push_back(std::move(t));
  last_video_us_ = us;
  ++result_.video_frames;
  if (item.key) ++result_.key_frames;
  return true;
}

bool Converter::on_sound(const std::vector<int16_t> &samples, double seconds) {
  // Only the first chunk's time counts; later chunks are joined on without looking at their
  // stamps.
  if (!have_sound_start_) {
    have_sound_start_ = true;
    sound_start_ = seconds;
  }
  sound_.insert(sound_.end(), samples.begin(), samples.end());
  // Without video the sound sets the origin. With video it waits for a picture until more than
  // kMaxEarlySound samples are held, which limits how much piles up.
  if (!have_origin_ && (!video_ || sound_.size() > kMaxEarlySound)) set_origin(sound_start_);
  return make_audio_frames(false);
}

bool Converter::make_audio_frames(bool final) {
  if (!audio_ || !have_origin_ || !have_sound_start_) return true;
  if (!sound_aligned_) {
    // Line the sound up with the first picture: silence before sound that
    // starts late, sound before the first picture dropped.
    sound_aligned_ = true;
    // Positive when the sound starts after the origin: sound from 10.5 s with origin 10.0 gets
    // half a second of zero samples in front.
    const double offset = sound_start_ - origin_;
    const size_t n = static_cast<size_t>(std::lround(std::fabs(offset) * kAudioSampleRate));
    if (offset > 0) {
      sound_.insert(sound_.begin(), n, 0);
    } else {
      sound_.erase(sound_.begin(), sound_.begin() + static_cast<std::ptrdiff_t>(std::min(n, sound_.size())));
    }
  }
  // Only full blocks are cut while more sound may come; the final call also takes the remainder.
  while (!audio_full_ && (sound_.size() >= block_.size() || (final && !sound_.empty()))) {
    const uint64_t us = static_cast<uint64_t>(audio_made_) * kAudioFrameUs;
    if (past_limit(us)) {
      audio_full_ = true;
      break;
    }
    const size_t take = std::min(sound_.size(), block_.size());
    std::copy(sound_.begin(), sound_.begin() + static_cast<std::ptrdiff_t>(take), block_.begin());
    std::fill(block_.begin() + static_cast<std::ptrdiff_t>(take), block_.end(), 0);  // the last one, padded
    sound_.erase(sound_.begin(), sound_.begin() + static_cast<std::ptrdiff_t>(take));
    Timed t;
    t.us = us;
    if (!audio_encoder_->encode(block_, t.frame.payload)) return fail("audio encoding failed");
    t.frame.head = MakeFrameHead(kFrameTypeAudio, 0, 0, 0, static_cast<uint32_t>(t.frame.payload.size()),
                                 static_cast<uint8_t>(AudioCodecHeaderCode(options_.audio)));
    audio_out_.push_back(std::move(t));
    ++audio_made_;
    ++result_.audio_frames;
  }
  return true;
}

void Converter::write(Timed &t) {
  // The sum can pass a second: 900000 plus 140000 carries 1 second and leaves 40000.
  const uint64_t us = options_.start_microsecond + t.us;
  t.frame.head.nSecond = options_.start_second + static_cast<uint32_t>(us / 1000000ull);
  t.frame.head.nMicrosecond = static_cast<uint32_t>(us % 1000000ull);
  if (IsAudioFrame(t.frame.head)) {
    t.frame.head.nFrameNum = last_video_num_;
  } else {
    last_video_num_ = t.frame.head.nFrameNum;
  }
  out_.write_frame(t.frame.head, t.frame.payload);
}

// Writes queued frames in time order, a video frame before a sound frame
// of the same time; a frame waits while one of the other kind could still
// come before it.
bool Converter::write_ready(bool final) {
  const bool audio_open = audio_ && !audio_full_ && !final;
  const bool video_open = video_ && !video_full_ && !final;
  for (;;) {
    // With an empty queue this is the time the next frame would have, or the largest value once
    // the stream has ended, so that it holds nothing back.
    const uint64_t next_audio = audio_out_.empty() ? (audio_open ? static_cast<uint64_t>(audio_made_) * kAudioFrameUs : UINT64_MAX)
                                                   : audio_out_.front().us;
    const uint64_t next_video = video_out_.empty() ? (video_open ? next_video_us() : UINT64_MAX) : video_out_.front().us;
    // Equal times go to video here; sound below needs a strictly smaller time. A picture at 40000
    // waits while the next sound could come at 30000, and goes out once that is 40000 or later.
    if (!video_out_.empty() && video_out_.front().us <= next_audio) {
      write(video_out_.front());
      video_out_.pop_front();
    } else if (!audio_out_.empty() && audio_out_.front().us < next_video) {
      write(audio_out_.front());
      audio_out_.pop_front();
    } else {
      break;
    }
    if (!out_.ok()) return fail("writing the recording failed");
  }
  return true;
}

bool Converter::run(const std::string &input, ConvertResult &result, std::string &error,
                    const ConvertProgress &progress) {
  if (!open(input)) {
    error = error_;
    return false;
  }
  // Needs open() to have run, since that settles the stream type.
  out_.write_sys_head(MakeSysHead(result_.stream_type, options_.sys_rest));
  platform::MediaItem item;
  const double total = options_.max_duration_ms ? options_.max_duration_ms / 1000.0 : reader_.duration();
  bool ok = true;
  while (ok && !((!video_ || video_full_) && (!audio_ || audio_full_))) {
    const platform::MediaReader::Item kind = reader_.next(item);
    if (kind == platform::MediaReader::Item::End) break;
    if (kind == platform::MediaReader::Item::Error) {
      ok = fail(reader_.error());
      break;
    }
    switch (kind) {
      case platform::MediaReader::Item::Picture: ok = on_picture(item.picture, item.seconds); break;
      case platform::MediaReader::Item::Packet: ok = on_packet(item); break;
      default: ok = on_sound(item.samples, item.seconds); break;
    }
    // Drains what can go already, so the queues keep only frames waiting for the other stream.
    if (ok) ok = write_ready(false);
    if (progress && have_origin_) progress(std::max(0.0, item.seconds - origin_), total);
  }
  if (ok && video_ && have_held_) {
    // The last picture lasts until its own slot has been shown.
    const double slack = 0.25 / fps_;
    // on_picture encodes a picture only when a later one arrives, so the last is still held here.
    // At 25 fps with origin 0 and a picture held from 0.08, slot 2 passes (0.08 <= 0.09) and slot
    // 3 (0.12) does not.
    while (ok && !video_full_ && static_cast<double>(slot_us(slots_)) / 1e6 <= held_seconds_ - origin_ + slack)
      ok = encode_slot();
  }
  // A video stream that gave no usable picture leaves the origin unset. make_audio_frames does
  // nothing without one, so the sound's own start takes over first.
  if (ok && !have_origin_ && have_sound_start_) set_origin(sound_start_);
  if (ok) ok = make_audio_frames(true);
  if (ok) ok = write_ready(true);
  if (ok && result_.video_frames + result_.audio_frames == 0) ok = fail("the source gave no pictures and no sound");
  result = result_;
  error = error_;
  return ok;
}

}  // namespace

// Returns the reason for refusal, or an empty string. Zero is allowed for size, fps and gop;
// open() replaces a zero fps by the source's rate and a zero gop by the frame rate.
std::string CheckConvertOptions(const ConvertOptions &options) {
  if (options.width < 0 || options.height < 0 || options.width % 2 || options.height % 2 || options.width > kMaxPictureSide ||
      options.height > kMaxPictureSide)
    return "picture size must be even and at most 4096x4096";
  if ((options.width == 0) != (options.height == 0)) return "give both width and height, or neither";
  if (options.fps < 0 || options.fps > kMaxFps || options.gop < 0)
    return "frame rate must be between 1 and 240, key-frame interval positive";
  if (options.start_microsecond >= 1000000) return "start microseconds must be below 1000000";
  if (options.crf < 0 || options.crf > 51) return "quality (crf) must be between 0 and 51";
  if (!options.video && options.audio == AudioCodec::None) return "nothing to write: neither video nor sound";
  // Testing width is enough, since a zero width with a nonzero height was refused above.
  if (options.copy_video && (options.width || options.fps || options.gop || !options.video))
    return "copied video keeps the source's size, rate and key frames";
  return {};
}

// The options are checked before out is touched. Both result and error may be null; on success
// error is set to an empty string.
bool ConvertMedia(const std::string &input, RecordingWriter &out, const ConvertOptions &options,
                  ConvertResult *result, std::string *error, const ConvertProgress &progress) {
  ConvertResult r;
  std::string why = CheckConvertOptions(options);
  bool ok = why.empty();
  if (ok) {
    Converter converter(options, out);
    ok = converter.run(input, r, why, progress);
  }
  if (result) *result = r;
  if (error) *error = why;
  return ok;
}

bool ConvertMediaFile(const std::string &input, const std::string &output, const ConvertOptions &options,
                      ConvertResult *result, std::string *error, const ConvertProgress &progress) {
  std::error_code ec;
  // Has to come before the writer is made for the output path. When the output does not exist yet,
  // the result is false and the conversion goes on.
  if (std::filesystem::equivalent(input, output, ec)) {
    if (error) *error = "the output would overwrite the input";
    return false;
  }
  RecordingWriter out(output);
  if (!out.ok()) {
    if (error) *error = "cannot create " + output;
    return false;
  }
  bool ok = ConvertMedia(input, out, options, result, error, progress);
  // close() runs even after a failure, so it comes before the removal below; its own error is
  // reported only when nothing failed earlier.
  if (!out.close() && ok) {
    if (error) *error = "writing " + output + " failed";
    ok = false;
  }
  if (!ok) std::filesystem::remove(output, ec);
  return ok;
}

}  // namespace tavro::writer

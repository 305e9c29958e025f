#include "platform/encode/container_muxer.h"

#include "platform/encode/aac_encoder.h"
#include "platform/encode/av_error.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <cstring>
#include <ctime>

namespace tavro::platform {

namespace {

constexpr AVRational kUs{1, 1000000};
// MP4 takes a video stream's time base as its time scale: 90 kHz holds the
// common rates (25, 30, 30000/1001 ...) exactly.
constexpr AVRational kVideoBase{1, 90000};
// A gap in the sound up to this long is filled with silence; a longer one
// (a recorder off for hours) is closed up instead, so the file does not
// grow by hours of nothing.
constexpr int64_t kMaxSilenceFillUs = 3600ll * 1000000;

// The sample description of a 3GPP text track (tx3g): no display flags,
// centred at the bottom, transparent background, white text in font 1
// ("Serif") at 18 points.
constexpr uint8_t kTextSampleEntry[] = {
    0x00, 0x00, 0x00, 0x00,                          // display flags
    0x01, 0xFF,                                      // horizontal, vertical justification
    0x00, 0x00, 0x00, 0x00,                          // background colour
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // text box
    0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x12,  // style: chars, font 1, plain, 18 pt
    0xFF, 0xFF, 0xFF, 0xFF,                          // text colour
    0x00, 0x00, 0x00, 0x12, 'f', 't', 'a', 'b',      // font table, 18 bytes
    0x00, 0x01, 0x00, 0x01, 0x05, 'S', 'e', 'r', 'i', 'f'};

bool SetExtradata(AVCodecParameters *par, const uint8_t *data, size_t n) {
  par->extradata = static_cast<uint8_t *>(av_mallocz(n + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!par->extradata) return false;
  std::memcpy(par->extradata, data, n);
  par->extradata_size = static_cast<int>(n);
  return true;
}

std::string IsoTime(int64_t second, uint32_t microsecond) {
  const std::time_t t = static_cast<std::time_t>(second);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06uZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, microsecond % 1000000u);
  return text;
}

}  // namespace

struct ContainerMuxer::State {
  AVFormatContext *fmt = nullptr;
  AVPacket *packet = nullptr;
  int video = -1;
  int audio = -1;
  int text = -1;
  ContainerFormat format = ContainerFormat::Matroska;
  int sound_rate = 0;
  std::unique_ptr<AacEncoder> aac;  // when the sound is AAC
  bool aac_started = false;
  bool header_written = false;
  bool failed = false;
};

ContainerMuxer::ContainerMuxer() = default;
ContainerMuxer::~ContainerMuxer() { close(); }

bool ContainerMuxer::has_audio() const { return state_ && state_->audio >= 0; }

bool ContainerMuxer::open_streams(const ContainerConfig &config) {
  State &s = *state_;
  AVStream *v = avformat_new_stream(s.fmt, nullptr);
  if (!v) return false;
  s.video = v->index;
  v->time_base = kVideoBase;
  v->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  v->codecpar->codec_id = AV_CODEC_ID_H264;
  v->codecpar->width = config.width;
  v->codecpar->height = config.height;
  if (config.frame_rate_num > 0 && config.frame_rate_den > 0) {
    v->avg_frame_rate = v->r_frame_rate = AVRational{config.frame_rate_num, config.frame_rate_den};
  }
  if (!config.video_headers.empty() &&
      !SetExtradata(v->codecpar, config.video_headers.data(), config.video_headers.size()))
    return false;

  if (config.sound_rate > 0) {
    AVStream *a = avformat_new_stream(s.fmt, nullptr);
    if (!a) return false;
    s.audio = a->index;
    s.sound_rate = config.sound_rate;
    a->time_base = AVRational{1, config.sound_rate};
    a->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    a->codecpar->sample_rate = config.sound_rate;
    a->codecpar->ch_layout = AVChannelLayout AV_CHANNEL_LAYOUT_MONO;
    if (config.sound == SoundCoding::Aac || config.format == ContainerFormat::Mp4) {
      s.aac = std::make_unique<AacEncoder>();
      if (!s.aac->open(config.sound_rate, config.aac_bit_rate)) {
        error_ = s.aac->error();
        return false;
      }
      a->codecpar->codec_id = AV_CODEC_ID_AAC;
      a->codecpar->bit_rate = config.aac_bit_rate;
      a->codecpar->frame_size = s.aac->frame_samples();
      // The encoder's priming samples, which the edit list hides.
      a->codecpar->initial_padding = s.aac->frame_samples();
      const std::vector<uint8_t> asc = s.aac->extradata();
      if (!asc.empty() && !SetExtradata(a->codecpar, asc.data(), asc.size())) return false;
    } else {
      a->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
      a->codecpar->bits_per_coded_sample = 16;
      a->codecpar->block_align = 2;
    }
  }

  if (config.text_track) {
    AVStream *t = avformat_new_stream(s.fmt, nullptr);
    if (!t) return false;
    s.text = t->index;
    t->time_base = AVRational{1, 1000};
    t->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
    if (config.format == ContainerFormat::Mp4) {
      t->codecpar->codec_id = AV_CODEC_ID_MOV_TEXT;
      if (!SetExtradata(t->codecpar, kTextSampleEntry, sizeof kTextSampleEntry)) return false;
    } else {
      t->codecpar->codec_id = AV_CODEC_ID_SUBRIP;
    }
    av_dict_set(&t->metadata, "title", "recorder clock", 0);
  }
  return true;
}

bool ContainerMuxer::open(const std::string &path, const ContainerConfig &config) {
  close();
  error_.clear();
  if (config.width <= 0 || config.height <= 0) {
    error_ = "no picture size";
    return false;
  }
  state_ = std::make_unique<State>();
  State &s = *state_;
  s.format = config.format;
  const char *format = config.format == ContainerFormat::Mp4 ? "mp4" : "matroska";
  int err = avformat_alloc_output_context2(&s.fmt, nullptr, format, path.c_str());
  if (err < 0 || !s.fmt) {
    error_ = AvError("cannot set up the container", err);
    state_.reset();
    return false;
  }
  s.packet = av_packet_alloc();
  if (!s.packet || !open_streams(config)) {
    if (error_.empty()) error_ = "out of memory";
    close();
    return false;
  }
  if (config.creation_second >= 0)
    av_dict_set(&s.fmt->metadata, "creation_time",
                IsoTime(config.creation_second, config.creation_microsecond).c_str(), 0);
  if (!(s.fmt->oformat->flags & AVFMT_NOFILE)) {
    err = avio_open(&s.fmt->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (err < 0) {
      error_ = AvError("cannot create " + path, err);
      close();
      return false;
    }
  }
  AVDictionary *options = nullptr;
  if (config.format == ContainerFormat::Mp4 && config.faststart) {
    // An index entry costs at most 16 bytes a sample (size, time, chunk,
    // key flag); three times that, and 64 KiB for the rest, never runs
    // short. What is not used stays as a free box.
    const uint64_t room = 65536 + 48 * config.expected_samples;
    if (config.expected_samples > 0 && room < (1u << 30))
      av_dict_set(&options, "moov_size", std::to_string(room).c_str(), 0);
    else
      av_dict_set(&options, "movflags", "+faststart", 0);
  }
  err = avformat_write_header(s.fmt, &options);
  av_dict_free(&options);
  if (err < 0) {
    error_ = AvError("cannot write the container header", err);
    close();
    return false;
  }
  s.header_written = true;
  return true;
}

// pts and duration are in the stream's own base as set up in open_streams
// (video and text in microseconds, sound in samples).
bool ContainerMuxer::write(int stream, std::span<const uint8_t> data, int64_t pts, int64_t duration, bool key) {
  if (!state_ || !state_->header_written || stream < 0) {
    error_ = "container not open";
    return false;
  }
  State &s = *state_;
  AVPacket *p = s.packet;
  int err = av_new_packet(p, static_cast<int>(data.size()));
  if (err < 0) {
    error_ = AvError("cannot allocate a packet", err);
    s.failed = true;
    return false;
  }
  if (!data.empty()) std::memcpy(p->data, data.data(), data.size());
  const AVRational base = stream == s.audio ? AVRational{1, s.sound_rate} : kUs;
  p->stream_index = stream;
  p->pts = p->dts = pts;
  p->duration = duration;
  p->time_base = base;
  if (key) p->flags |= AV_PKT_FLAG_KEY;
  av_packet_rescale_ts(p, base, s.fmt->streams[stream]->time_base);
  err = av_interleaved_write_frame(s.fmt, p);
  av_packet_unref(p);
  if (err < 0) {
    error_ = AvError("cannot write a packet", err);
    s.failed = true;
    return false;
  }
  return true;
}

bool ContainerMuxer::write_video(std::span<const uint8_t> access_unit, int64_t us, bool key, int64_t duration_us) {
  return write(state_ ? state_->video : -1, access_unit, us, duration_us, key);
}

bool ContainerMuxer::write_aac_packet(int stream, const AacPacket &p) {
  // Matroska has no edit list to hide the encoder's priming before time 0;
  // the muxer would move the whole file later to fit it. The priming
  // packet is left out instead: only the first 128 ms of sound lose the
  // overlap it gives them.
  if (state_->format == ContainerFormat::Matroska && p.pts + p.duration <= 0) return true;
  return write(stream, p.data, p.pts, p.duration, true);
}

bool ContainerMuxer::write_aac(std::span<const uint8_t> pcm, int64_t us) {
  State &s = *state_;
  const int audio = s.audio;
  const AacEncoder::Sink sink = [this, audio](const AacPacket &p) { return write_aac_packet(audio, p); };
  const int64_t sample = us * s.sound_rate / 1000000;
  if (!s.aac_started) {
    s.aac->start_at(sample);
    s.aac_started = true;
  } else {
    const int64_t gap = sample - s.aac->next_sample();
    // Less than a recorder's sound frame off is jitter of the stamps.
    if (gap > s.sound_rate / 25 && gap <= kMaxSilenceFillUs / 1000000 * s.sound_rate &&
        !s.aac->add_silence(gap, sink)) {
      error_ = s.aac->error();
      return false;
    }
  }
  std::vector<int16_t> samples(pcm.size() / 2);
  std::memcpy(samples.data(), pcm.data(), samples.size() * 2);
  if (!s.aac->add(samples, sink)) {
    if (error_.empty()) error_ = s.aac->error();
    return false;
  }
  return true;
}

bool ContainerMuxer::write_audio(std::span<const uint8_t> pcm, int64_t us) {
  if (!has_audio()) {
    error_ = "no sound track";
    return false;
  }
  State &s = *state_;
  if (s.aac) return write_aac(pcm, us);
  const int64_t sample = us * s.sound_rate / 1000000;
  return write(s.audio, pcm, sample, static_cast<int64_t>(pcm.size() / 2), true);
}

bool ContainerMuxer::write_text(const std::string &text, int64_t us, int64_t duration_us) {
  if (!state_ || state_->text < 0) {
    error_ = "no text track";
    return false;
  }
  if (state_->format == ContainerFormat::Matroska)
    return write(state_->text, std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(text.data()), text.size()),
                 us, duration_us, true);
  // A 3GPP text sample: the text's length (16 bits, big-endian), the text.
  std::vector<uint8_t> sample(2 + text.size());
  sample[0] = static_cast<uint8_t>(text.size() >> 8);
  sample[1] = static_cast<uint8_t>(text.size() & 0xFF);
  std::memcpy(sample.data() + 2, text.data(), text.size());
  return write(state_->text, sample, us, duration_us, true);
}

bool ContainerMuxer::close() {
  if (!state_) return error_.empty();
  State &s = *state_;
  bool ok = !s.failed;
  if (ok && s.header_written && s.aac && s.aac_started) {
    const int audio = s.audio;
    if (!s.aac->finish([this, audio](const AacPacket &p) { return write_aac_packet(audio, p); })) {
      if (error_.empty()) error_ = s.aac->error();
      ok = false;
    }
  }
  if (s.fmt) {
    if (s.header_written && ok) {
      const int err = av_write_trailer(s.fmt);
      if (err < 0) {
        if (error_.empty()) error_ = AvError("cannot finish the container", err);
        ok = false;
      }
    }
    if (!(s.fmt->oformat->flags & AVFMT_NOFILE)) {
      const int err = avio_closep(&s.fmt->pb);
      if (err < 0 && ok) {
        error_ = AvError("cannot finish writing the file", err);
        ok = false;
      }
    }
    avformat_free_context(s.fmt);
  }
  av_packet_free(&s.packet);
  state_.reset();
  return ok && error_.empty();
}

}  // namespace tavro::platform

#include "platform/encode/container_muxer.h"

#include "platform/encode/av_error.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <cstring>

namespace tavro::platform {

namespace {

constexpr AVRational kMs{1, 1000};

}  // namespace

struct ContainerMuxer::State {
  AVFormatContext *fmt = nullptr;
  AVPacket *packet = nullptr;
  int video = -1;
  int audio = -1;
  int pcm_rate = 0;
  bool header_written = false;
  bool failed = false;
};

ContainerMuxer::ContainerMuxer() = default;
ContainerMuxer::~ContainerMuxer() { close(); }

bool ContainerMuxer::has_audio() const { return state_ && state_->audio >= 0; }

bool ContainerMuxer::open(const std::string &path, const ContainerConfig &config) {
  close();
  error_.clear();
  if (config.width <= 0 || config.height <= 0) {
    error_ = "no picture size";
    return false;
  }
  state_ = std::make_unique<State>();
  State &s = *state_;
  const char *format = config.format == ContainerFormat::Mp4 ? "mp4" : "matroska";
  int err = avformat_alloc_output_context2(&s.fmt, nullptr, format, path.c_str());
  if (err < 0 || !s.fmt) {
    error_ = AvError("cannot set up the container", err);
    state_.reset();
    return false;
  }
  s.packet = av_packet_alloc();
  AVStream *v = avformat_new_stream(s.fmt, nullptr);
  if (!s.packet || !v) {
    error_ = "out of memory";
    close();
    return false;
  }
  s.video = v->index;
  v->time_base = kMs;
  v->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  v->codecpar->codec_id = AV_CODEC_ID_H264;
  v->codecpar->width = config.width;
  v->codecpar->height = config.height;
  if (!config.video_headers.empty()) {
    const size_t n = config.video_headers.size();
    v->codecpar->extradata = static_cast<uint8_t *>(av_mallocz(n + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!v->codecpar->extradata) {
      error_ = "out of memory";
      close();
      return false;
    }
    std::memcpy(v->codecpar->extradata, config.video_headers.data(), n);
    v->codecpar->extradata_size = static_cast<int>(n);
  }
  if (config.pcm_rate > 0 && config.format == ContainerFormat::Matroska) {
    AVStream *a = avformat_new_stream(s.fmt, nullptr);
    if (!a) {
      error_ = "out of memory";
      close();
      return false;
    }
    s.audio = a->index;
    s.pcm_rate = config.pcm_rate;
    a->time_base = kMs;
    a->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    a->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
    a->codecpar->sample_rate = config.pcm_rate;
    a->codecpar->ch_layout = AVChannelLayout AV_CHANNEL_LAYOUT_MONO;
    a->codecpar->bits_per_coded_sample = 16;
    a->codecpar->block_align = 2;
  }
  if (!(s.fmt->oformat->flags & AVFMT_NOFILE)) {
    err = avio_open(&s.fmt->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (err < 0) {
      error_ = AvError("cannot create " + path, err);
      close();
      return false;
    }
  }
  err = avformat_write_header(s.fmt, nullptr);
  if (err < 0) {
    error_ = AvError("cannot write the container header", err);
    close();
    return false;
  }
  s.header_written = true;
  return true;
}

bool ContainerMuxer::write(int stream, std::span<const uint8_t> data, int64_t ms, int64_t duration, bool key) {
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
  std::memcpy(p->data, data.data(), data.size());
  p->stream_index = stream;
  p->pts = p->dts = ms;
  p->duration = duration;
  p->time_base = kMs;
  if (key) p->flags |= AV_PKT_FLAG_KEY;
  av_packet_rescale_ts(p, kMs, s.fmt->streams[stream]->time_base);
  err = av_interleaved_write_frame(s.fmt, p);
  av_packet_unref(p);
  if (err < 0) {
    error_ = AvError("cannot write a packet", err);
    s.failed = true;
    return false;
  }
  return true;
}

bool ContainerMuxer::write_video(std::span<const uint8_t> access_unit, int64_t ms, bool key, int64_t duration_ms) {
  return write(state_ ? state_->video : -1, access_unit, ms, duration_ms, key);
}

bool ContainerMuxer::write_audio(std::span<const uint8_t> pcm, int64_t ms) {
  if (!has_audio()) {
    error_ = "no sound track";
    return false;
  }
  const int64_t duration = static_cast<int64_t>(pcm.size() / 2) * 1000 / state_->pcm_rate;
  return write(state_->audio, pcm, ms, duration, true);
}

bool ContainerMuxer::close() {
  if (!state_) return error_.empty();
  State &s = *state_;
  bool ok = !s.failed;
  if (s.fmt) {
    if (s.header_written) {
      const int err = av_write_trailer(s.fmt);
      if (err < 0) {
        if (ok) error_ = AvError("cannot finish the container", err);
        ok = false;
      }
    }
    if (!(s.fmt->oformat->flags & AVFMT_NOFILE)) avio_closep(&s.fmt->pb);
    avformat_free_context(s.fmt);
  }
  av_packet_free(&s.packet);
  state_.reset();
  return ok && error_.empty();
}

}  // namespace tavro::platform

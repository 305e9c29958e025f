/*
 * Opens a media file with FFmpeg and turns its packets into decoded pictures, stored H.264 units
 * or converted sound. open() builds the shared State: demuxer, decoders and sound converter, with
 * a bitstream filter in place of the video decoder when copying. next() is a pull loop over that
 * state: it first drains what the filter and decoders have ready, and reads a further packet when
 * they have nothing to give. The take_ methods turn one drained frame or packet into item data and
 * work out its time. close() frees the lot, and also clears up after an open() that failed
 * halfway.
 */
#include "platform/encode/media_reader.h"

#include "platform/encode/av_error.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace tavro::platform {

// Holds raw FFmpeg pointers and has no destructor: close() has to free them before the State goes,
// so state_ must not be reset or replaced in any other way.
struct MediaReader::State {
  AVFormatContext *fmt = nullptr;
  AVCodecContext *video = nullptr;
  AVCodecContext *audio = nullptr;
  int video_index = -1, audio_index = -1;
  AVFrame *frame = nullptr;
  AVPacket *packet = nullptr;
  bool packet_pending = false;  // read but not yet taken by its decoder
  SwsContext *sws = nullptr;
  SwrContext *swr = nullptr;
  int width = 0, height = 0, rate = 8000;
  // The done flags start true so that next() passes over a stream that was never opened; the open_
  // methods clear them as their last step.
  bool video_done = true, audio_done = true, input_done = false, swr_flushed = false;
  double last_picture = -1.0, frame_step = 0.04;
  bool audio_started = false;
  double audio_origin = 0.0;
  uint64_t samples_out = 0;
  std::vector<int16_t> scratch;
  // Copying the video: the filter that turns stored H.264 into Annex B.
  AVBSFContext *bsf = nullptr;
  AVPacket *filtered = nullptr;
  bool copy_done = true;
  std::vector<uint8_t> video_headers;
};

MediaReader::MediaReader() = default;
MediaReader::~MediaReader() { close(); }

bool MediaReader::has_video() const { return state_ && (state_->video || state_->bsf); }

// Without a state the reference goes to a static empty vector; otherwise it points into the state
// and dies with the next close() or open().
const std::vector<uint8_t> &MediaReader::video_headers() const {
  static const std::vector<uint8_t> none;
  return state_ ? state_->video_headers : none;
}
bool MediaReader::has_audio() const { return state_ && state_->audio; }
int MediaReader::width() const { return state_ ? state_->width : 0; }
int MediaReader::height() const { return state_ ? state_->height : 0; }

double MediaReader::frame_rate() const {
  if (!has_video()) return 0.0;
  AVStream *s = state_->fmt->streams[state_->video_index];
  const AVRational r = av_guess_frame_rate(state_->fmt, s, nullptr);
  return r.num > 0 && r.den > 0 ? av_q2d(r) : 0.0;
}

double MediaReader::duration() const {
  if (!state_ || !state_->fmt || state_->fmt->duration == AV_NOPTS_VALUE) return 0.0;
  return static_cast<double>(state_->fmt->duration) / AV_TIME_BASE;
}

static AVCodecContext *OpenDecoder(AVStream *stream, std::string &error) {
  const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) {
    error = std::string("no decoder for ") + avcodec_get_name(stream->codecpar->codec_id);
    return nullptr;
  }
  AVCodecContext *ctx = avcodec_alloc_context3(codec);
  if (!ctx) {
    error = "out of memory";
    return nullptr;
  }
  int err = avcodec_parameters_to_context(ctx, stream->codecpar);
  ctx->thread_count = 1;
  ctx->pkt_timebase = stream->time_base;
  if (err >= 0) err = avcodec_open2(ctx, codec, nullptr);
  if (err < 0) {
    error = AvError("cannot open the decoder", err);
    // Freeing also sets ctx to null, so failure leaves through the same return as success.
    avcodec_free_context(&ctx);
  }
  return ctx;
}

// Returns true also when there is nothing to open: a missing stream is no failure here, and open()
// checks at the end that at least one of the two was found.
bool MediaReader::open_video(const MediaReaderConfig &config) {
  State &s = *state_;
  const int index = av_find_best_stream(s.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return true;
  AVStream *stream = s.fmt->streams[index];
  // Cover art and the like: a single still, not video.
  if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) return true;
  if (config.copy_video) return open_copy(index);
  s.video = OpenDecoder(stream, error_);
  if (!s.video) return false;
  s.video_index = index;
  // Rounds a source size down to even, 1921 to 1920, because 4:2:0 chroma has half the width and
  // height. A configured size is not rounded: an odd one fails the check below.
  s.width = config.width > 0 ? config.width : (s.video->width & ~1);
  s.height = config.height > 0 ? config.height : (s.video->height & ~1);
  if (s.width < 2 || s.height < 2 || s.width % 2 || s.height % 2) {
    error_ = "the video has no usable picture size";
    return false;
  }
  // frame_rate() looks at s.video and s.video_index, so it has to come after both are set. A rate
  // of 25 gives a step of 0.04 s.
  const double rate = frame_rate();
  if (rate > 0) s.frame_step = 1.0 / rate;
  s.video_done = false;
  return true;
}

// Sets up the filter in place of a decoder. Objects made before a failure stay in the state, where
// open() frees them through close().
bool MediaReader::open_copy(int index) {
  State &s = *state_;
  AVStream *stream = s.fmt->streams[index];
  if (stream->codecpar->codec_id != AV_CODEC_ID_H264) {
    error_ = std::string("the video is ") + avcodec_get_name(stream->codecpar->codec_id) + ", not H.264: it cannot be copied";
    return false;
  }
  // video_delay counts the pictures a decoder must hold back for reordering; any at all means
  // decoding and display order differ.
  if (stream->codecpar->video_delay > 0) {
    error_ = "the video has B-frames, which recordings never hold: it cannot be copied";
    return false;
  }
  const AVBitStreamFilter *filter = av_bsf_get_by_name("h264_mp4toannexb");
  int err = filter ? av_bsf_alloc(filter, &s.bsf) : AVERROR_BSF_NOT_FOUND;
  // The filter needs its input parameters and time base before av_bsf_init(), which fills in
  // par_out and time_base_out.
  if (err >= 0) err = avcodec_parameters_copy(s.bsf->par_in, stream->codecpar);
  if (err >= 0) {
    s.bsf->time_base_in = stream->time_base;
    err = av_bsf_init(s.bsf);
  }
  s.filtered = av_packet_alloc();
  if (err < 0 || !s.filtered) {
    error_ = AvError("cannot copy the video", err < 0 ? err : AVERROR(ENOMEM));
    return false;
  }
  const AVCodecParameters *out = s.bsf->par_out;
  // Two leading zero bytes mark an Annex B start code. Extradata in another form is not kept, and
  // video_headers stays empty.
  if (out->extradata_size >= 4 && out->extradata[0] == 0 && out->extradata[1] == 0)
    s.video_headers.assign(out->extradata, out->extradata + out->extradata_size);
  s.video_index = index;
  s.width = stream->codecpar->width;
  s.height = stream->codecpar->height;
  if (s.width < 2 || s.height < 2 || s.width > 0xFFFF || s.height > 0xFFFF) {
    error_ = "the video has no usable picture size";
    return false;
  }
  s.copy_done = false;
  return true;
}

bool MediaReader::open_audio(const MediaReaderConfig &config) {
  State &s = *state_;
  const int index = av_find_best_stream(s.fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index < 0) return true;
  s.audio = OpenDecoder(s.fmt->streams[index], error_);
  if (!s.audio) return false;
  s.audio_index = index;
  s.rate = config.sample_rate;
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  AVChannelLayout in_layout{};
  if (s.audio->ch_layout.nb_channels > 0) {
    av_channel_layout_copy(&in_layout, &s.audio->ch_layout);
  } else {
    av_channel_layout_default(&in_layout, 1);
  }
  int err = swr_alloc_set_opts2(&s.swr, &mono, AV_SAMPLE_FMT_S16, s.rate, &in_layout, s.audio->sample_fmt,
                                s.audio->sample_rate, 0, nullptr);
  av_channel_layout_uninit(&in_layout);
  if (err >= 0) err = swr_init(s.swr);
  if (err < 0) {
    error_ = AvError("cannot convert the sound", err);
    return false;
  }
  s.audio_done = false;
  return true;
}

bool MediaReader::open(const std::string &path, const MediaReaderConfig &config) {
  close();
  error_.clear();
  state_ = std::make_unique<State>();
  State &s = *state_;
  int err = avformat_open_input(&s.fmt, path.c_str(), nullptr, nullptr);
  if (err < 0) {
    error_ = AvError("cannot open " + path, err);
    close();
    return false;
  }
  err = avformat_find_stream_info(s.fmt, nullptr);
  if (err < 0) {
    error_ = AvError("cannot read the streams of " + path, err);
    close();
    return false;
  }
  s.frame = av_frame_alloc();
  s.packet = av_packet_alloc();
  if (!s.frame || !s.packet) {
    error_ = "out of memory";
    close();
    return false;
  }
  // close() leaves error_ as it is, so the message set by the helper outlives the state.
  if ((config.video && !open_video(config)) || (config.audio && !open_audio(config))) {
    close();
    return false;
  }
  if (!has_video() && !has_audio()) {
    error_ = path + " has neither video nor sound";
    close();
    return false;
  }
  return true;
}

// May be called twice or on a half-built state: the FFmpeg free functions accept pointers that are
// still null.
void MediaReader::close() {
  if (!state_) return;
  State &s = *state_;
  av_bsf_free(&s.bsf);
  av_packet_free(&s.filtered);
  sws_freeContext(s.sws);
  swr_free(&s.swr);
  av_frame_free(&s.frame);
  av_packet_free(&s.packet);
  avcodec_free_context(&s.video);
  avcodec_free_context(&s.audio);
  avformat_close_input(&s.fmt);
  state_.reset();
}

bool MediaReader::take_picture(I420Picture &picture, double &seconds) {
  State &s = *state_;
  AVFrame *f = s.frame;
  // Reuses the scaler while the frame's size and format stay the same, and makes a new one when
  // they change in mid-stream.
  s.sws = sws_getCachedContext(s.sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), s.width, s.height,
                               AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!s.sws) {
    error_ = "cannot convert the pictures";
    return false;
  }
  if (picture.width != s.width || picture.height != s.height) picture.allocate(s.width, s.height);
  uint8_t *planes[4] = {picture.y.data(), picture.u.data(), picture.v.data(), nullptr};
  const int pitches[4] = {s.width, s.width / 2, s.width / 2, 0};
  sws_scale(s.sws, f->data, f->linesize, 0, f->height, planes, pitches);
  const int64_t ts = f->best_effort_timestamp;
  const AVRational tb = s.fmt->streams[s.video_index]->time_base;
  // For example, timestamp 3600 in a 1/90000 base gives 0.04 s. Without a timestamp, the first
  // picture gets 0 and a later one the previous time plus frame_step.
  seconds = ts != AV_NOPTS_VALUE ? ts * av_q2d(tb) : s.last_picture < 0 ? 0.0 : s.last_picture + s.frame_step;
  s.last_picture = seconds;
  return true;
}

// Converts the frame in s.frame (or, with flush, what the converter still
// holds) and appends it to samples.
bool MediaReader::take_sound(std::vector<int16_t> &samples, double &seconds, bool flush) {
  State &s = *state_;
  AVFrame *f = s.frame;
  // The first frame's timestamp alone fixes where the sound starts; later times come from counting
  // samples, so uneven timestamps do not make them jitter.
  if (!flush && !s.audio_started) {
    const int64_t ts = f->best_effort_timestamp;
    s.audio_origin = ts != AV_NOPTS_VALUE ? ts * av_q2d(s.fmt->streams[s.audio_index]->time_base) : 0.0;
    s.audio_started = true;
  }
  const int in_count = flush ? 0 : f->nb_samples;
  const int room = swr_get_out_samples(s.swr, in_count);
  if (room < 0) {
    error_ = "cannot convert the sound";
    return false;
  }
  s.scratch.resize(static_cast<size_t>(room) + 16);
  uint8_t *out = reinterpret_cast<uint8_t *>(s.scratch.data());
  const int got = swr_convert(s.swr, &out, static_cast<int>(s.scratch.size()),
                              flush ? nullptr : const_cast<const uint8_t **>(f->extended_data), in_count);
  if (got < 0) {
    error_ = "cannot convert the sound";
    return false;
  }
  samples.assign(s.scratch.begin(), s.scratch.begin() + got);
  // With an origin of 0.5 s and 320 samples already out at 8000 Hz, this batch starts at 0.54 s.
  seconds = s.audio_origin + static_cast<double>(s.samples_out) / s.rate;
  s.samples_out += static_cast<uint64_t>(got);
  return true;
}

bool MediaReader::take_copy(MediaItem &item) {
  State &s = *state_;
  AVPacket *p = s.filtered;
  if (p->pts != AV_NOPTS_VALUE && p->dts != AV_NOPTS_VALUE && p->pts != p->dts) {
    error_ = "the video has B-frames, which recordings never hold: it cannot be copied";
    return false;
  }
  const int64_t ts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
  // The filter's packets are in its own output time base, not necessarily the stream's.
  const AVRational tb = s.bsf->time_base_out;
  item.seconds = ts != AV_NOPTS_VALUE ? ts * av_q2d(tb) : s.last_picture < 0 ? 0.0 : s.last_picture + s.frame_step;
  s.last_picture = item.seconds;
  item.access_unit.assign(p->data, p->data + p->size);
  item.key = (p->flags & AV_PKT_FLAG_KEY) != 0;
  return true;
}

// One call returns one item, so what is ready has to be drained before more input goes in. End
// repeats on further calls, as the done flags stay set.
MediaReader::Item MediaReader::next(MediaItem &item) {
  if (!state_) return Item::Error;
  State &s = *state_;
  I420Picture &picture = item.picture;
  std::vector<int16_t> &samples = item.samples;
  double &seconds = item.seconds;
  for (;;) {
    int copy_result = AVERROR_EOF;
    if (!s.copy_done) {
      const int r = copy_result = av_bsf_receive_packet(s.bsf, s.filtered);
      if (r == 0) {
        const bool ok = take_copy(item);
        av_packet_unref(s.filtered);
        return ok ? Item::Packet : Item::Error;
      }
      if (r == AVERROR_EOF) s.copy_done = true;
      // Anything else than "more input": the filter cannot go on.
      else if (r != AVERROR(EAGAIN)) {
        error_ = AvError("cannot copy the video", r);
        return Item::Error;
      }
    }
    int video_result = AVERROR_EOF, audio_result = AVERROR_EOF;
    if (!s.video_done) {
      const int r = video_result = avcodec_receive_frame(s.video, s.frame);
      if (r == 0) {
        const bool ok = take_picture(picture, seconds);
        av_frame_unref(s.frame);
        return ok ? Item::Picture : Item::Error;
      }
      if (r == AVERROR_EOF) s.video_done = true;
    }
    if (!s.audio_done) {
      const int r = audio_result = avcodec_receive_frame(s.audio, s.frame);
      if (r == 0) {
        const bool ok = take_sound(samples, seconds, false);
        av_frame_unref(s.frame);
        if (!ok) return Item::Error;
        if (!samples.empty()) return Item::Sound;
        // The resampler kept the whole frame; go on rather than hand out an empty item.
        continue;
      }
      if (r == AVERROR_EOF) s.audio_done = true;
    }
    // The resampler can still hold a tail after the last frame. It is drained once, and not at all
    // when no frame arrived, as there would be no origin to time it from.
    if (s.audio_done && s.audio && s.audio_started && !s.swr_flushed) {
      s.swr_flushed = true;
      if (!take_sound(samples, seconds, true)) return Item::Error;
      if (!samples.empty()) return Item::Sound;
    }
    if (s.video_done && s.audio_done && s.copy_done) return Item::End;
    if (s.input_done) {
      // Both decoders were told the input ended: one that neither hands out
      // a picture nor says it has finished never will.
      if (video_result != 0) s.video_done = true;
      if (audio_result != 0) s.audio_done = true;
      if (copy_result != 0) s.copy_done = true;
      continue;
    }
    if (!s.packet_pending) {
      const int r = av_read_frame(s.fmt, s.packet);
      if (r < 0) {
        s.input_done = true;
        // A null packet tells a decoder or filter that no more input comes, so it releases what it
        // holds back.
        if (s.video) avcodec_send_packet(s.video, nullptr);
        if (s.audio) avcodec_send_packet(s.audio, nullptr);
        if (s.bsf) av_bsf_send_packet(s.bsf, nullptr);
        continue;
      }
      s.packet_pending = true;
    }
    if (s.bsf && s.packet->stream_index == s.video_index) {
      // When the filter is full, the packet stays pending and is offered again after the receive
      // calls above have made room.
      if (av_bsf_send_packet(s.bsf, s.packet) == AVERROR(EAGAIN)) continue;  // drain first
      av_packet_unref(s.packet);  // (the filter took it, or refused it as damaged)
      s.packet_pending = false;
      continue;
    }
    // An index of -1 matches no packet, so an unopened or ignored stream ends up with no target
    // and its packets are dropped.
    AVCodecContext *target = s.packet->stream_index == s.video_index   ? s.video
                             : s.packet->stream_index == s.audio_index ? s.audio
                                                                       : nullptr;
    if (target && avcodec_send_packet(target, s.packet) == AVERROR(EAGAIN)) continue;  // drain first
    // Damaged packets are dropped; the decoder picks up at the next good one.
    av_packet_unref(s.packet);
    s.packet_pending = false;
  }
}

}  // namespace tavro::platform

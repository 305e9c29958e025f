/*
 * Each picture is copied into a reused AVFrame, sent to libx264 and read back as one packet within
 * the same encode call. That exchange depends on the settings made in open, which turn off the
 * encoder's sources of delay. The codec context, frame, packet and running picture number live in
 * State from open to close. open first closes whatever was open, and a failed open leaves nothing
 * behind, so encode then reports that the encoder is not open.
 */
#include "platform/encode/h264_encoder.h"

#include "platform/encode/av_error.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <cstring>

namespace tavro::platform {

// Zero luma with chroma at its neutral 128 gives a black picture, also when an old one is reused.
// A 704 x 576 picture gets 405504 luma bytes and 101376 in each chroma plane.
void I420Picture::allocate(int w, int h) {
  width = w;
  height = h;
  y.assign(static_cast<size_t>(w) * h, 0);
  u.assign(static_cast<size_t>(w / 2) * (h / 2), 128);
  v.assign(static_cast<size_t>(w / 2) * (h / 2), 128);
}

struct H264Encoder::State {
  AVCodecContext *ctx = nullptr;
  AVFrame *frame = nullptr;
  AVPacket *packet = nullptr;
  // Counts in ticks of 1/fps second and starts at 0 with each open.
  int64_t next_pts = 0;
};

H264Encoder::H264Encoder() = default;
H264Encoder::~H264Encoder() { close(); }

bool H264Encoder::open(const H264EncoderConfig &config) {
  close();
  error_.clear();
  // 4:2:0 chroma planes have half the width and height, so an odd size would not divide evenly.
  if (config.width <= 0 || config.height <= 0 || config.width % 2 || config.height % 2 ||
      config.fps <= 0 || config.gop <= 0) {
    error_ = "picture size must be positive and even, rate and key-frame interval positive";
    return false;
  }
  const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) {
    error_ = "the libx264 encoder is not available in libavcodec";
    return false;
  }
  auto s = std::make_unique<State>();
  s->ctx = avcodec_alloc_context3(codec);
  s->frame = av_frame_alloc();
  s->packet = av_packet_alloc();
  // Handed over before the null check so that close can free whichever of the three were
  // allocated.
  state_ = std::move(s);
  if (!state_->ctx || !state_->frame || !state_->packet) {
    error_ = "out of memory";
    close();
    return false;
  }
  AVCodecContext *ctx = state_->ctx;
  // The encoder's chatter (capabilities, statistics) moves below the default
  // level; its warnings and errors still show.
  ctx->log_level_offset = AV_LOG_VERBOSE - AV_LOG_INFO;
  ctx->width = config.width;
  ctx->height = config.height;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = AVRational{1, config.fps};
  ctx->framerate = AVRational{config.fps, 1};
  ctx->gop_size = config.gop;
  ctx->keyint_min = config.gop;
  ctx->max_b_frames = 0;
  ctx->thread_count = 1;
  // No global header: SPS and PPS travel in the stream, before each key frame.
  ctx->flags &= ~AV_CODEC_FLAG_GLOBAL_HEADER;
  // The private options must be in place before avcodec_open2, which reads them.
  av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
  av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
  av_opt_set_int(ctx->priv_data, "crf", config.crf, 0);
  // Look-ahead and B-frames would make the encoder hold pictures back, which encode treats as a
  // failure. With scene-cut detection off and both key-frame limits equal, a gop of 25 puts key
  // frames at pictures 0, 25, 50.
  std::string params = "repeat-headers=1:threads=1:sliced-threads=0:slices=1:bframes=0:scenecut=0:"
                       "rc-lookahead=0:sync-lookahead=0:keyint=" +
                       std::to_string(config.gop) + ":min-keyint=" + std::to_string(config.gop);
  av_opt_set(ctx->priv_data, "x264-params", params.c_str(), 0);
  int err = avcodec_open2(ctx, codec, nullptr);
  if (err < 0) {
    error_ = AvError("cannot open the H.264 encoder", err);
    close();
    return false;
  }
  AVFrame *f = state_->frame;
  f->format = AV_PIX_FMT_YUV420P;
  f->width = config.width;
  f->height = config.height;
  err = av_frame_get_buffer(f, 0);
  if (err < 0) {
    error_ = AvError("cannot allocate a picture", err);
    close();
    return false;
  }
  return true;
}

// Source rows are tight while the frame's rows may be padded for alignment, so one copy of the
// whole plane would skew it. With w 352 and a pitch of 384, row 2 is read at offset 704 and
// written at 768.
static void CopyPlane(uint8_t *dst, int dst_pitch, const uint8_t *src, int w, int h) {
  for (int row = 0; row < h; ++row) std::memcpy(dst + static_cast<size_t>(row) * dst_pitch, src + static_cast<size_t>(row) * w, w);
}

bool H264Encoder::encode(const I420Picture &picture, EncodedPicture &out) {
  // Emptied first, so a failed call never leaves the previous picture's bytes in out.
  out.data.clear();
  out.key = false;
  if (!state_ || !state_->ctx) {
    error_ = "encoder not open";
    return false;
  }
  AVCodecContext *ctx = state_->ctx;
  AVFrame *f = state_->frame;
  const int w = ctx->width, h = ctx->height;
  const size_t chroma = static_cast<size_t>(w / 2) * (h / 2);
  // The plane sizes are checked besides the dimensions because CopyPlane reads w * h bytes without
  // bounds of its own.
  if (picture.width != w || picture.height != h || picture.y.size() != static_cast<size_t>(w) * h ||
      picture.u.size() != chroma || picture.v.size() != chroma) {
    error_ = "picture does not match the encoder's size";
    return false;
  }
  // The encoder may still refer to the buffer of the last picture, which must not change under it.
  int err = av_frame_make_writable(f);
  if (err < 0) {
    error_ = AvError("cannot write the picture", err);
    return false;
  }
  CopyPlane(f->data[0], f->linesize[0], picture.y.data(), w, h);
  CopyPlane(f->data[1], f->linesize[1], picture.u.data(), w / 2, h / 2);
  CopyPlane(f->data[2], f->linesize[2], picture.v.data(), w / 2, h / 2);
  // The number advances even when the send fails, so no stamp is used twice.
  f->pts = state_->next_pts++;
  err = avcodec_send_frame(ctx, f);
  if (err < 0) {
    error_ = AvError("encoding failed", err);
    return false;
  }
  err = avcodec_receive_packet(ctx, state_->packet);
  if (err < 0) {
    error_ = err == AVERROR(EAGAIN) ? std::string("the encoder held a picture back")
                                    : AvError("encoding failed", err);
    return false;
  }
  // The bytes must be copied out before the unref, which gives up the packet's buffer.
  out.data.assign(state_->packet->data, state_->packet->data + state_->packet->size);
  out.key = (state_->packet->flags & AV_PKT_FLAG_KEY) != 0;
  av_packet_unref(state_->packet);
  return true;
}

// Calling this again does nothing, so open, its failure paths and the destructor can all use it.
void H264Encoder::close() {
  if (!state_) return;
  av_packet_free(&state_->packet);
  av_frame_free(&state_->frame);
  avcodec_free_context(&state_->ctx);
  state_.reset();
}

}  // namespace tavro::platform

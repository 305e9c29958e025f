/*
 * Samples collect in a pending queue. Each time the queue holds a whole codec frame, encode_frame
 * converts it to float, stamps it and sends it to libavcodec, and drain passes the finished
 * packets to the sink. A successful open must come before any sound is added, and start_at takes
 * effect only while the queue is empty. Stamps come from sample counts alone: the queue's start
 * position plus its length is where the next sample lies. finish pads the remainder and flushes
 * the codec, after which more sound needs a new open.
 */
#include "platform/encode/aac_encoder.h"

#include "platform/encode/av_error.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cstring>

namespace tavro::platform {

struct AacEncoder::State {
  AVCodecContext *codec = nullptr;
  AVFrame *frame = nullptr;
  AVPacket *packet = nullptr;
  // After a successful add, fewer than frame_size samples remain here.
  std::vector<int16_t> pending;  // samples not yet a whole packet
  int64_t pending_start = 0;     // timeline position of pending[0]
  // These free functions accept null, so a State that open left half built is released the same
  // way.
  ~State() {
    avcodec_free_context(&codec);
    av_frame_free(&frame);
    av_packet_free(&packet);
  }
};

AacEncoder::AacEncoder() = default;
AacEncoder::~AacEncoder() = default;

bool AacEncoder::open(int sample_rate, int bit_rate) {
  state_ = std::make_unique<State>();
  State &s = *state_;
  const AVCodec *aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!aac) {
    error_ = "this FFmpeg has no AAC encoder";
    return false;
  }
  s.codec = avcodec_alloc_context3(aac);
  s.frame = av_frame_alloc();
  s.packet = av_packet_alloc();
  if (!s.codec || !s.frame || !s.packet) {
    error_ = "out of memory";
    return false;
  }
  s.codec->sample_rate = sample_rate;
  s.codec->sample_fmt = AV_SAMPLE_FMT_FLTP;  // the only format the encoder takes
  s.codec->ch_layout = AVChannelLayout AV_CHANNEL_LAYOUT_MONO;
  s.codec->bit_rate = bit_rate;
  // One tick is one sample, so pts and duration need no rescaling.
  s.codec->time_base = AVRational{1, sample_rate};
  // The container carries the AudioSpecificConfig; the packets are raw.
  s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  const int err = avcodec_open2(s.codec, aac, nullptr);
  if (err < 0) {
    error_ = AvError("cannot open the AAC encoder", err);
    return false;
  }
  s.frame->format = AV_SAMPLE_FMT_FLTP;
  s.frame->ch_layout = AVChannelLayout AV_CHANNEL_LAYOUT_MONO;
  // The codec sets frame_size while opening, so the frame can be sized only after avcodec_open2.
  s.frame->nb_samples = s.codec->frame_size;
  s.frame->sample_rate = sample_rate;
  if (av_frame_get_buffer(s.frame, 0) < 0) {
    error_ = "out of memory";
    return false;
  }
  return true;
}

std::vector<uint8_t> AacEncoder::extradata() const {
  if (!state_ || !state_->codec || !state_->codec->extradata) return {};
  const AVCodecContext *c = state_->codec;
  return std::vector<uint8_t>(c->extradata, c->extradata + c->extradata_size);
}

int AacEncoder::frame_samples() const { return state_ && state_->codec ? state_->codec->frame_size : 0; }

void AacEncoder::start_at(int64_t first_sample) {
  // Ignored once samples are queued, since moving the start would restamp them.
  if (state_ && state_->pending.empty()) state_->pending_start = first_sample;
}

int64_t AacEncoder::next_sample() const {
  // Queued samples count too: a start of 2048 with 100 pending gives 2148.
  return state_ ? state_->pending_start + static_cast<int64_t>(state_->pending.size()) : 0;
}

bool AacEncoder::drain(const Sink &sink) {
  State &s = *state_;
  for (;;) {
    const int err = avcodec_receive_packet(s.codec, s.packet);
    // EAGAIN means the codec wants more input and EOF that a flush is complete; both end the loop
    // as success.
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return true;
    if (err < 0) {
      error_ = AvError("the AAC encoder failed", err);
      return false;
    }
    const AacPacket p{std::span<const uint8_t>(s.packet->data, static_cast<size_t>(s.packet->size)), s.packet->pts,
                      s.packet->duration};
    const bool ok = sink(p);
    // The packet's bytes are released here, so a sink must copy what it wants to keep. This comes
    // before the result check so that a refused packet is released too.
    av_packet_unref(s.packet);
    if (!ok) {
      if (error_.empty()) error_ = "cannot write the sound";
      return false;
    }
  }
}

bool AacEncoder::encode_frame(const Sink &sink, bool flush) {
  State &s = *state_;
  int err;
  if (flush) {
    // A null frame puts the codec into draining mode, in which it hands out its delayed packets
    // and takes no more frames.
    err = avcodec_send_frame(s.codec, nullptr);
  } else {
    const int n = s.codec->frame_size;
    // The codec may still hold a reference to the last frame's buffer; writing needs one that is
    // not shared.
    err = av_frame_make_writable(s.frame);
    if (err >= 0) {
      float *out = reinterpret_cast<float *>(s.frame->data[0]);
      // Maps the 16-bit range to -1.0 up to just below 1.0: -32768 becomes -1.0 and 16384 becomes
      // 0.5.
      for (int i = 0; i < n; ++i) out[i] = static_cast<float>(s.pending[static_cast<size_t>(i)]) / 32768.0f;
      s.frame->pts = s.pending_start;
      err = avcodec_send_frame(s.codec, s.frame);
    }
    // The queue shrinks by as much as its start advances, so next_sample stays the same across an
    // encode.
    s.pending.erase(s.pending.begin(), s.pending.begin() + n);
    s.pending_start += n;
  }
  if (err < 0) {
    error_ = AvError("the AAC encoder refused the sound", err);
    return false;
  }
  return drain(sink);
}

bool AacEncoder::add(std::span<const int16_t> samples, const Sink &sink) {
  if (!state_ || !state_->codec) return false;
  State &s = *state_;
  s.pending.insert(s.pending.end(), samples.begin(), samples.end());
  while (s.pending.size() >= static_cast<size_t>(s.codec->frame_size))
    if (!encode_frame(sink, false)) return false;
  return true;
}

bool AacEncoder::add_silence(int64_t n, const Sink &sink) {
  // A shared block of zeros keeps a long gap from needing a buffer of its own length: 10000
  // samples go in as 4096, 4096 and 1808. Zero or negative n adds nothing and succeeds.
  static const std::vector<int16_t> kQuiet(4096, 0);
  while (n > 0) {
    const int64_t step = std::min<int64_t>(n, static_cast<int64_t>(kQuiet.size()));
    if (!add(std::span<const int16_t>(kQuiet.data(), static_cast<size_t>(step)), sink)) return false;
    n -= step;
  }
  return true;
}

bool AacEncoder::finish(const Sink &sink) {
  if (!state_ || !state_->codec) return false;
  State &s = *state_;
  // The sound ends here; the padding after it is cut from the last
  // packet's duration, and packets of padding alone are left out, so the
  // track lasts exactly as long as the sound given.
  const int64_t end = next_sample();
  // end is taken before padding lengthens the queue. With end at 2500 and packets of 1024, the
  // packet at 2048 is cut to 452 samples and one at 3072 is dropped, returning true so that
  // draining goes on.
  const Sink trimmed = [&sink, end](const AacPacket &p) {
    if (p.pts >= end) return true;
    AacPacket cut = p;
    cut.duration = std::min(p.duration, end - p.pts);
    return sink(cut);
  };
  if (!s.pending.empty()) {
    s.pending.resize(static_cast<size_t>(s.codec->frame_size), 0);
    if (!encode_frame(trimmed, false)) return false;
  }
  return encode_frame(trimmed, true);
}

}  // namespace tavro::platform

// The H.264 decoder on libavcodec.
//
// Whole access units go in, one send a unit, and pictures are taken out one
// per call, so a caller that asks again with no input drains what the unit
// completed. One thread only: frame threads would hold every picture back by
// thread_count - 1 units, and a stepping player must see the picture of the
// unit it just fed.
#include "platform/h264dec.h"

#include <climits>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/pixfmt.h>
}

namespace tavro::platform {

// Raises every message of our own codec contexts far above the most verbose
// level, so they never reach the output while the process-wide log level and
// callback stay the host's.
static constexpr int kQuietLogOffset = 64;

struct H264Decoder {
  AVCodecContext *context = nullptr;
  AVPacket *packet = nullptr;
  AVFrame *frame = nullptr;       // the picture handed out last, held until the next call
  std::vector<uint8_t> repacked;  // tight planes when the frame's rows are padded
  bool damaged = false;           // the last picture out was patched up and dropped
};

static void CloseContext(H264Decoder *d) { avcodec_free_context(&d->context); }

static bool OpenContext(H264Decoder *d) {
  const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!codec) return false;
  d->context = avcodec_alloc_context3(codec);
  if (!d->context) return false;
  AVCodecContext *c = d->context;
  c->log_level_offset = kQuietLogOffset;
  c->thread_count = 1;
  c->thread_type = FF_THREAD_SLICE;
  if (avcodec_open2(c, codec, nullptr) < 0) {
    CloseContext(d);
    return false;
  }
  return true;
}

H264DecHandle H264DecCreate(const H264DecAttributes *attributes) {
  if (!attributes || attributes->output_format != kH264OutputYuv420Tight || attributes->stream_type != 0) {
    return nullptr;
  }
  auto *d = new H264Decoder;
  d->packet = av_packet_alloc();
  d->frame = av_frame_alloc();
  if (!d->packet || !d->frame || !OpenContext(d)) {
    H264DecDestroy(d);
    return nullptr;
  }
  return d;
}

void H264DecDestroy(H264DecHandle d) {
  if (!d) return;
  av_frame_free(&d->frame);
  av_packet_free(&d->packet);
  CloseContext(d);
  delete d;
}

// Whether the unit holds a slice of an IDR picture (NAL unit type 5).
static bool HasIdrSlice(const uint8_t *p, uint32_t n) {
  for (uint32_t i = 0; i + 3 < n; ++i) {
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && (p[i + 3] & 0x1F) == 5) return true;
  }
  return false;
}

static bool IsTightPlane(const AVFrame *f, int plane, int row_bytes) { return f->linesize[plane] == row_bytes; }

static void CopyPlane(uint8_t *dst, const uint8_t *src, int src_pitch, int row_bytes, int rows) {
  for (int r = 0; r < rows; ++r) {
    std::memcpy(dst, src, static_cast<size_t>(row_bytes));
    dst += row_bytes;
    src += src_pitch;
  }
}

// Points the record at the frame's planes, repacking them only when the
// decoder padded its rows.
static void FillPicture(H264Decoder *d, H264DecPicture *out) {
  const AVFrame *f = d->frame;
  const int w = f->width, h = f->height;
  const int cw = w >> 1, ch = h >> 1;
  out->width = static_cast<uint32_t>(w);
  out->height = static_cast<uint32_t>(h);
  out->key_frame = (f->key_frame || f->pict_type == AV_PICTURE_TYPE_I) ? 1 : 0;
  out->reserved = 0;
  if (IsTightPlane(f, 0, w) && IsTightPlane(f, 1, cw) && IsTightPlane(f, 2, cw)) {
    out->y = f->data[0];
    out->u = f->data[1];
    out->v = f->data[2];
    return;
  }
  const size_t luma = static_cast<size_t>(w) * static_cast<size_t>(h);
  const size_t chroma = static_cast<size_t>(cw) * static_cast<size_t>(ch);
  if (d->repacked.size() < luma + 2 * chroma) d->repacked.resize(luma + 2 * chroma);
  uint8_t *y = d->repacked.data();
  uint8_t *u = y + luma;
  uint8_t *v = u + chroma;
  CopyPlane(y, f->data[0], f->linesize[0], w, h);
  CopyPlane(u, f->data[1], f->linesize[1], cw, ch);
  CopyPlane(v, f->data[2], f->linesize[2], cw, ch);
  out->y = y;
  out->u = u;
  out->v = v;
}

// Takes the next finished picture out of the decoder.
static int32_t ReceivePicture(H264Decoder *d, H264DecPicture *out) {
  const int r = avcodec_receive_frame(d->context, d->frame);
  if (r < 0) return kH264NoPicture;  // EAGAIN: nothing held; any error: nothing now either
  const AVFrame *f = d->frame;
  const bool planar420 = f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUVJ420P;
  if (!planar420 || f->width <= 0 || f->height <= 0) {
    av_frame_unref(d->frame);
    return kH264UnusablePicture;
  }
  // A picture the decoder had to patch up (a cut or damaged unit) is not
  // handed out: the caller keeps its previous picture instead of showing
  // concealment garbage.
  if (f->decode_error_flags != 0 || (f->flags & AV_FRAME_FLAG_CORRUPT)) {
    av_frame_unref(d->frame);
    d->damaged = true;
    return kH264UnusablePicture;
  }
  d->damaged = false;
  FillPicture(d, out);
  return kH264Picture;
}

int32_t H264DecFrame(H264DecHandle d, const uint8_t *input, uint32_t length, uint64_t time_stamp,
                     H264DecPicture *out, uint32_t flags) {
  (void)time_stamp;
  (void)flags;
  if (!d || !out || !d->context) return kH264NoPicture;
  av_frame_unref(d->frame);  // the previous record's planes end here

  if (!input || length == 0) return ReceivePicture(d, out);
  if (length > static_cast<uint32_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) return kH264BadInput;

  // libavcodec decodes an IDR picture that directly follows a cut slice
  // wrongly, flushing or not; an IDR needs nothing from before it, so a
  // fresh context takes it instead.
  if (d->damaged && HasIdrSlice(input, length)) {
    d->damaged = false;
    CloseContext(d);
    if (!OpenContext(d)) return kH264BadInput;
  }

  // The packet borrows the caller's bytes; libavcodec copies a packet that
  // owns no buffer before it keeps it, padding included.
  AVPacket *p = d->packet;
  p->data = const_cast<uint8_t *>(input);
  p->size = static_cast<int>(length);
  int r = avcodec_send_packet(d->context, p);
  if (r == AVERROR(EAGAIN)) {
    // A picture of the previous unit is still waiting: hand it out, and
    // the unit goes in behind it.
    const int32_t got = ReceivePicture(d, out);
    r = avcodec_send_packet(d->context, p);
    av_packet_unref(p);
    if (got == kH264Picture) return got;
  } else {
    av_packet_unref(p);
  }
  const int32_t got = ReceivePicture(d, out);
  if (got != kH264NoPicture) return got;
  return r < 0 ? kH264BadInput : kH264NoPicture;
}

}  // namespace tavro::platform

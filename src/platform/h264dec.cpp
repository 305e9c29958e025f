// The H.264 decoder on libavcodec.
//
// libavcodec's H.264 decoder takes one picture a packet, so a unit is cut
// where a new picture begins and each picture goes in as a packet of its
// own; what comes out is held in a queue and handed out one a call. One
// thread for play: frame threads would hold every picture back by
// thread_count - 1 units, and a stepping player must see the picture of the
// unit it just fed. A burst decoder takes frame threads all the same: it
// decodes a run of units whose pictures are wanted together.
#include "platform/h264dec.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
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
  std::deque<AVFrame *> held;     // decoded, not yet handed out
  AVFrame *shown = nullptr;       // the picture handed out last, kept until the next call
  std::vector<uint8_t> repacked;  // tight planes when the frame's rows are padded
  bool damaged = false;           // the last picture decoded was patched up
  AVBufferPool *pool = nullptr;   // picture buffers with tight rows
  size_t pool_size = 0;
  std::mutex pool_lock;           // frame threads ask for buffers at once
  int threads = 1;                // frame threads of a burst decoder; 1 for play
};

// Frame threads of a burst decoder: the machine's cores, up to 8 (more add
// latency and memory, little speed, at recorder picture sizes).
// The race detector cannot see libavcodec's frame threads hand pictures to
// one another (their atomics are in code it does not instrument) and would
// report each handover: a build with it decodes bursts on one thread, the
// burst's own logic (tags, drain, the cache fill) unchanged.
static int BurstThreads() {
#if defined(__SANITIZE_THREAD__)
  return 1;
#else
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores, 1u, 8u));
#endif
}

// Picture buffers whose rows are exactly the picture's width, so pictures
// go out without a repacking copy. Only for widths whose luma and chroma
// rows keep the row alignment the decoder's vector code expects (both
// multiples of 32 bytes); other widths take libavcodec's own buffers.
static constexpr int kTightWidthMultiple = 64;

static int GetPictureBuffer(AVCodecContext *c, AVFrame *f, int flags) {
  auto *d = static_cast<H264Decoder *>(c->opaque);
  const bool planar420 = f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUVJ420P;
  if (!d || !planar420 || f->width <= 0 || f->height <= 0 || f->width % kTightWidthMultiple != 0) {
    return avcodec_default_get_buffer2(c, f, flags);
  }
  // The rows libavcodec asks of any H.264 buffer: the height in whole
  // macroblock pairs, plus two rows its chroma motion compensation may read
  // beyond; and slack past the end for vector loads.
  const size_t w = static_cast<size_t>(f->width);
  const size_t h = static_cast<size_t>(FFALIGN(f->height, 32) + 2);
  const size_t luma = w * h, chroma = (w / 2) * (h / 2);
  const size_t size = luma + 2 * FFALIGN(chroma, 64) + 256;
  std::lock_guard<std::mutex> lock(d->pool_lock);
  if (!d->pool || d->pool_size != size) {
    av_buffer_pool_uninit(&d->pool);  // buffers still out free themselves when returned
    // Cleared buffers, as libavcodec's own pools hand out: on a damaged
    // stream the decoder reads parts of a picture it never wrote (missing
    // slices, references not yet decoded).
    d->pool = av_buffer_pool_init(size, av_buffer_allocz);
    d->pool_size = d->pool ? size : 0;
    if (!d->pool) return AVERROR(ENOMEM);
  }
  f->buf[0] = av_buffer_pool_get(d->pool);
  if (!f->buf[0]) return AVERROR(ENOMEM);
  uint8_t *base = f->buf[0]->data;
  f->data[0] = base;
  f->data[1] = base + luma;
  f->data[2] = base + luma + FFALIGN(chroma, 64);
  f->linesize[0] = static_cast<int>(w);
  f->linesize[1] = f->linesize[2] = static_cast<int>(w / 2);
  f->extended_data = f->data;
  return 0;
}

static void CloseContext(H264Decoder *d) { avcodec_free_context(&d->context); }

static bool OpenContext(H264Decoder *d) {
  const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!codec) return false;
  d->context = avcodec_alloc_context3(codec);
  if (!d->context) return false;
  AVCodecContext *c = d->context;
  c->log_level_offset = kQuietLogOffset;
  c->opaque = d;
  c->get_buffer2 = GetPictureBuffer;
  c->thread_count = d->threads;
  c->thread_type = d->threads > 1 ? FF_THREAD_FRAME : FF_THREAD_SLICE;
  if (avcodec_open2(c, codec, nullptr) < 0) {
    CloseContext(d);
    return false;
  }
  return true;
}

H264DecHandle H264DecCreate(const H264DecAttributes *attributes) {
  if (!attributes || attributes->output_format != kH264OutputYuv420Tight || attributes->stream_type != 0 ||
      attributes->work_mode > kH264WorkBurst) {
    return nullptr;
  }
  auto *d = new H264Decoder;
  d->threads = attributes->work_mode == kH264WorkBurst ? BurstThreads() : 1;
  d->packet = av_packet_alloc();
  d->shown = av_frame_alloc();
  if (!d->packet || !d->shown || !OpenContext(d)) {
    H264DecDestroy(d);
    return nullptr;
  }
  return d;
}

void H264DecDestroy(H264DecHandle d) {
  if (!d) return;
  for (AVFrame *f : d->held) av_frame_free(&f);
  av_frame_free(&d->shown);
  av_packet_free(&d->packet);
  CloseContext(d);
  av_buffer_pool_uninit(&d->pool);
  delete d;
}

// ---- cutting a unit into pictures ----

struct NalUnit {
  uint32_t start;  // first byte of its start code (a leading zero of a 4-byte code included)
  uint8_t type;
  bool first_slice_of_picture;  // a slice with first_mb_in_slice 0
};

static std::vector<NalUnit> FindNalUnits(const uint8_t *p, uint32_t n) {
  std::vector<NalUnit> units;
  for (uint32_t i = 0; i + 3 < n; ++i) {
    if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) continue;
    const uint8_t type = p[i + 3] & 0x1F;
    const bool slice = type == 1 || type == 5;
    // first_mb_in_slice is the first Exp-Golomb code of the slice header;
    // 0 is coded as a single 1 bit.
    const bool first = slice && i + 4 < n && (p[i + 4] & 0x80) != 0;
    units.push_back({i > 0 && p[i - 1] == 0 ? i - 1 : i, type, first});
    i += 2;
  }
  return units;
}

// Where each picture of the unit begins: a picture starts with the first
// slice whose first_mb_in_slice is 0, together with the delimiter, SEI and
// parameter sets in front of it.
static std::vector<uint32_t> PictureStarts(const uint8_t *p, uint32_t n) {
  std::vector<uint32_t> starts{0};
  bool slice_seen = false;
  uint32_t prefix = UINT32_MAX;  // start of the non-slice units since the last slice
  for (const NalUnit &u : FindNalUnits(p, n)) {
    if (u.type == 1 || u.type == 5) {
      if (slice_seen && u.first_slice_of_picture) starts.push_back(prefix != UINT32_MAX ? prefix : u.start);
      slice_seen = true;
      prefix = UINT32_MAX;
    } else if (slice_seen && prefix == UINT32_MAX && (u.type == 6 || u.type == 7 || u.type == 8 || u.type == 9)) {
      prefix = u.start;
    }
  }
  return starts;
}

static bool HasIdrSlice(const uint8_t *p, uint32_t n) {
  for (const NalUnit &u : FindNalUnits(p, n))
    if (u.type == 5) return true;
  return false;
}

// ---- decoding ----

static bool IsDamaged(const AVFrame *f) { return f->decode_error_flags != 0 || (f->flags & AV_FRAME_FLAG_CORRUPT); }

// Moves every finished picture from the decoder into the queue.
static void CollectPictures(H264Decoder *d) {
  for (;;) {
    AVFrame *f = av_frame_alloc();
    if (!f) return;
    if (avcodec_receive_frame(d->context, f) < 0) {  // EAGAIN: nothing more now; errors likewise
      av_frame_free(&f);
      return;
    }
    d->damaged = IsDamaged(f);
    d->held.push_back(f);
    if (d->held.size() > kH264MostHeldPictures) {
      av_frame_free(&d->held.front());
      d->held.pop_front();
    }
  }
}

// Sends one picture's bytes; false when the decoder refused them. The
// packet borrows the caller's bytes; libavcodec copies a packet that owns no
// buffer before it keeps it, padding included.
static bool SendPicture(H264Decoder *d, const uint8_t *p, uint32_t n, int64_t time_stamp) {
  // libavcodec decodes an IDR picture that directly follows a cut slice
  // wrongly, flushing or not; an IDR needs nothing from before it, so a
  // fresh context takes it instead.
  if (d->damaged && HasIdrSlice(p, n)) {
    d->damaged = false;
    // What the old context still holds comes out first (a burst decoder
    // holds some units' pictures).
    if (avcodec_send_packet(d->context, nullptr) >= 0) CollectPictures(d);
    CloseContext(d);
    if (!OpenContext(d)) return false;
  }
  AVPacket *pkt = d->packet;
  pkt->data = const_cast<uint8_t *>(p);
  pkt->size = static_cast<int>(n);
  pkt->pts = time_stamp;
  int r = avcodec_send_packet(d->context, pkt);
  if (r == AVERROR(EAGAIN)) {
    CollectPictures(d);
    r = avcodec_send_packet(d->context, pkt);
  }
  av_packet_unref(pkt);
  CollectPictures(d);
  return r >= 0;
}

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
  const AVFrame *f = d->shown;
  const int w = f->width, h = f->height;
  const int cw = w >> 1, ch = h >> 1;
  out->width = static_cast<uint32_t>(w);
  out->height = static_cast<uint32_t>(h);
  out->key_frame = (f->key_frame || f->pict_type == AV_PICTURE_TYPE_I) ? 1 : 0;
  out->tag = static_cast<uint32_t>(f->pts == AV_NOPTS_VALUE ? 0 : f->pts);
  if (f->linesize[0] == w && f->linesize[1] == cw && f->linesize[2] == cw) {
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

// Hands out the oldest held picture.
static int32_t NextPicture(H264Decoder *d, H264DecPicture *out) {
  if (d->held.empty()) return kH264NoPicture;
  AVFrame *f = d->held.front();
  d->held.pop_front();
  av_frame_move_ref(d->shown, f);
  av_frame_free(&f);
  const AVFrame *s = d->shown;
  const bool planar420 = s->format == AV_PIX_FMT_YUV420P || s->format == AV_PIX_FMT_YUVJ420P;
  // A picture the decoder had to patch up (a cut or damaged unit, a lost
  // reference) is handed out as concealed: the pictures after a lost frame
  // go on, most of each right, instead of the last good one standing until
  // the next key frame, seconds later in a recorder's long groups.
  if (!planar420 || s->width <= 0 || s->height <= 0) {
    av_frame_unref(d->shown);
    return kH264UnusablePicture;
  }
  FillPicture(d, out);
  return kH264Picture;
}

int32_t H264DecFrame(H264DecHandle d, const uint8_t *input, uint32_t length, uint64_t time_stamp,
                     H264DecPicture *out, uint32_t flags) {
  if (!d || !out) return kH264NoPicture;
  av_frame_unref(d->shown);  // the previous record's planes end here
  if (!d->context) return NextPicture(d, out);
  if (!input || length == 0) {
    if (flags & kH264Drain) {
      if (avcodec_send_packet(d->context, nullptr) >= 0) CollectPictures(d);
      avcodec_flush_buffers(d->context);
    } else if (d->held.empty()) {
      CollectPictures(d);
    }
    return NextPicture(d, out);
  }
  if (length > static_cast<uint32_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) return kH264BadInput;

  bool refused = false;
  const std::vector<uint32_t> starts = PictureStarts(input, length);
  for (size_t i = 0; i < starts.size() && d->context; ++i) {
    const uint32_t end = i + 1 < starts.size() ? starts[i + 1] : length;
    if (!SendPicture(d, input + starts[i], end - starts[i], static_cast<int64_t>(time_stamp & INT64_MAX)))
      refused = true;
  }
  const int32_t got = NextPicture(d, out);
  if (got == kH264NoPicture && refused) return kH264BadInput;
  return got;
}

}  // namespace tavro::platform

/*
 * Keeps pictures in aligned memory and blits them, converted and scaled, into other memory or onto
 * a window. A blit turns the source rectangle into plane pointers, picks a path by the kind of
 * destination, and runs a cached converter that writes straight into the destination memory or the
 * connection's image, which is then put on the window. Displays, surfaces and clippers share one
 * core by reference count. A primary surface accepts blits only after a clipper with a window has
 * been attached to it.
 */
#include "platform/display.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/x11/display_connection.h"

namespace tavro::platform {

namespace {

// With sides held to 4096, the widest row is 16384 bytes and the largest surface 64 MiB, so the
// int pitch arithmetic cannot overflow.
constexpr int kMaxSurfaceSide = 4096;

// Rounds up to a multiple of 64: 720 gives 783 & ~63 = 768, while 64 stays 64.
int AlignPitch(int bytes) { return (bytes + 63) & ~63; }

// Surface memory comes from aligned_alloc, which must be paired with free and not with delete.
struct AlignedFree {
  void operator()(uint8_t *p) const { free(p); }
};

}  // namespace

// What the display object and its surfaces share: the connection and the
// converters. It lives as long as the last of them.
// A converter kept for one source and destination geometry. The
// library's own cache does not recognise every context it made (some
// formats are adjusted when it is set up), so the key is kept here.
struct Converter {
  // Owned here and freed by the destructor, so a Converter must not be copied.
  SwsContext *ctx = nullptr;
  int src_w = 0, src_h = 0, dst_w = 0, dst_h = 0;
  AVPixelFormat src_format = AV_PIX_FMT_NONE;
  AVPixelFormat dst_format = AV_PIX_FMT_NONE;
  ~Converter() { sws_freeContext(ctx); }
  // The context returned is borrowed: it lasts until a call with another geometry replaces it or
  // the Converter is destroyed.
  SwsContext *For(int sw, int sh, AVPixelFormat sf, int dw, int dh, AVPixelFormat df) {
    // The test of ctx matters after a failed creation: the key is stored even then, and without
    // the test the null would be returned for that geometry without another try.
    if (ctx && sw == src_w && sh == src_h && sf == src_format && dw == dst_w && dh == dst_h &&
        df == dst_format)
      return ctx;
    sws_freeContext(ctx);
    ctx = sws_getContext(sw, sh, sf, dw, dh, df, SWS_BILINEAR, nullptr, nullptr, nullptr);
    src_w = sw, src_h = sh, src_format = sf, dst_w = dw, dst_h = dh, dst_format = df;
    return ctx;
  }
};

// One converter for each direction, so a caller alternating between window and memory blits does
// not rebuild a context on every call. The connection is set before the core is handed to anyone,
// which is why Lost() needs no null check.
struct DisplayCore {
  std::unique_ptr<DisplayConnection> conn;
  Converter to_window;
  Converter to_memory;
  bool Lost() const { return conn->Lost(); }
};

// Held jointly by a clipper and the primary surface it is attached to: binding the clipper to
// another window reaches the surface at once, and the binding outlives the clipper's release. Zero
// means no window yet.
struct ClipperState {
  uint32_t window = 0;
};

struct Display {
  std::shared_ptr<DisplayCore> core;
  uint32_t cooperative_window = 0;
};

struct Clipper {
  std::shared_ptr<DisplayCore> core;
  std::shared_ptr<ClipperState> state = std::make_shared<ClipperState>();
};

// A primary surface keeps memory null and its sizes zero. Lock and Blt test memory, and so refuse
// it as something to lock or to copy from.
struct Surface {
  enum class Kind { kPrimary, kYV12, kUYVY, kRgb32 };
  std::shared_ptr<DisplayCore> core;
  Kind kind = Kind::kPrimary;
  int width = 0;
  int height = 0;
  int pitch = 0;
  PixelFormat format;
  std::unique_ptr<uint8_t, AlignedFree> memory;
  std::shared_ptr<ClipperState> clipper;  // primary only
  TavroDrawContext dc{};
  bool dc_out = false;

  bool Lost() const { return core->Lost(); }
};

Display *CreateDisplay() {
  auto conn = DisplayConnection::Open();
  if (!conn) return nullptr;
  auto *d = new Display;
  d->core = std::make_shared<DisplayCore>();
  d->core->conn = std::move(conn);
  return d;
}

bool SetCooperativeLevel(Display *display, TAVRO_HWND window) {
  if (!display || display->core->Lost()) return false;
  WindowPlace place;
  // The lookup serves as the test that the window exists; on failure the window recorded before
  // stays.
  if (!display->core->conn->Place(static_cast<uint32_t>(window), &place)) return false;
  display->cooperative_window = static_cast<uint32_t>(window);
  return true;
}

bool GetCaps(Display *display, DisplayCaps *caps) {
  if (!display || !caps || display->core->Lost()) return false;
  // Every conversion and every scale, up or down, is done in software.
  *caps = {true, true, true, true, true, true};
  return true;
}

namespace {

bool SameFourCC(const PixelFormat &f, uint32_t fourcc) {
  return (f.flags & PixelFormat::kFourCC) && f.fourcc == fourcc;
}

// These masks on a little-endian 32-bit pixel put the bytes in the order B, G, R, unused, which is
// the BGR0 layout the blits assume for this kind.
bool IsBgrx(const PixelFormat &f) {
  return (f.flags & PixelFormat::kRgb) && f.rgb_bit_count == 32 && f.red_mask == 0x00FF0000 &&
         f.green_mask == 0x0000FF00 && f.blue_mask == 0x000000FF;
}

}  // namespace

Surface *CreateSurface(Display *display, const SurfaceDesc &desc) {
  if (!display || display->core->Lost() || !(desc.flags & SurfaceDesc::kCaps)) return nullptr;
  auto s = std::make_unique<Surface>();
  s->core = display->core;
  // Decided before the size checks, so a primary surface needs no flag but kCaps. If both
  // capability bits are set, primary wins.
  if (desc.caps & SurfaceDesc::kPrimarySurface) {
    s->kind = Surface::Kind::kPrimary;
    return s.release();
  }
  if (!(desc.caps & SurfaceDesc::kOffscreenPlain)) return nullptr;
  const uint32_t need = SurfaceDesc::kWidth | SurfaceDesc::kHeight | SurfaceDesc::kPixelFormat;
  if ((desc.flags & need) != need) return nullptr;
  if (desc.width == 0 || desc.height == 0 || desc.width > kMaxSurfaceSide ||
      desc.height > kMaxSurfaceSide)
    return nullptr;
  const int w = static_cast<int>(desc.width), h = static_cast<int>(desc.height);
  size_t bytes = 0;
  if (SameFourCC(desc.pixel_format, kFourCCYV12)) {
    // Chroma is halved both ways, so both sides must be even; the OR has its low bit set when
    // either one is odd.
    if (!DisplayOffersYV12() || (w | h) & 1) return nullptr;
    s->kind = Surface::Kind::kYV12;
    s->pitch = AlignPitch(w);
    // One full luma plane and two quarter planes: 720x576 has pitch 768, so 442368 bytes of luma
    // and 663552 in all.
    bytes = static_cast<size_t>(s->pitch) * h * 3 / 2;
  } else if (SameFourCC(desc.pixel_format, kFourCCUYVY)) {
    // Two neighbouring pixels share one U and one V, so only the width has to be even.
    if (w & 1) return nullptr;
    s->kind = Surface::Kind::kUYVY;
    s->pitch = AlignPitch(w * 2);
    bytes = static_cast<size_t>(s->pitch) * h;
  } else if (IsBgrx(desc.pixel_format)) {
    s->kind = Surface::Kind::kRgb32;
    s->pitch = AlignPitch(w * 4);
    bytes = static_cast<size_t>(s->pitch) * h;
  } else {
    return nullptr;
  }
  // aligned_alloc wants a size that is a multiple of the alignment. The rounding also makes the
  // byte count even, so the UYVY fill below reaches the last byte.
  bytes = (bytes + 63) & ~static_cast<size_t>(63);
  s->memory.reset(static_cast<uint8_t *>(aligned_alloc(64, bytes)));
  if (!s->memory) return nullptr;
  // Black in every format.
  uint8_t *m = s->memory.get();
  // Video black is luma 16 with neutral chroma 128; zeros in these planes would show as green.
  // UYVY alternates chroma and luma, hence the byte pairs.
  if (s->kind == Surface::Kind::kYV12) {
    size_t luma = static_cast<size_t>(s->pitch) * h;
    memset(m, 16, luma);
    memset(m + luma, 128, bytes - luma);
  } else if (s->kind == Surface::Kind::kUYVY) {
    for (size_t i = 0; i + 1 < bytes; i += 2) m[i] = 128, m[i + 1] = 16;
  } else {
    memset(m, 0, bytes);
  }
  s->width = w;
  s->height = h;
  s->format = desc.pixel_format;
  return s.release();
}

Clipper *CreateClipper(Display *display) {
  if (!display) return nullptr;
  auto *c = new Clipper;
  c->core = display->core;
  return c;
}

bool ClipperSetWindow(Clipper *clipper, TAVRO_HWND window) {
  // The watch comes first: if it fails, the clipper keeps its former window. It also supplies the
  // size that a whole-window blit relies on.
  if (!clipper || !clipper->core->conn->Watch(static_cast<uint32_t>(window))) return false;
  clipper->state->window = static_cast<uint32_t>(window);
  return true;
}

bool SetClipper(Surface *primary, Clipper *clipper) {
  if (!primary || primary->kind != Surface::Kind::kPrimary) return false;
  // A null clipper detaches the current one, after which blits to this primary surface fail.
  primary->clipper = clipper ? clipper->state : nullptr;
  return true;
}

// Deleting drops one reference to the shared core; the connection and converters go with the last
// holder. Null is accepted.
void Release(Display *display) { delete display; }
void Release(Surface *surface) { delete surface; }
void Release(Clipper *clipper) { delete clipper; }

bool GetSurfaceDesc(Surface *surface, SurfaceDesc *desc) {
  if (!surface || !desc) return false;
  // The surface pointer stays null in this description; Lock is what fills it in. For a primary
  // surface the sizes and pitch are zero.
  SurfaceDesc d;
  d.flags = SurfaceDesc::kCaps | SurfaceDesc::kWidth | SurfaceDesc::kHeight | SurfaceDesc::kPitch |
            SurfaceDesc::kPixelFormat;
  d.caps = surface->kind == Surface::Kind::kPrimary
               ? SurfaceDesc::kPrimarySurface | SurfaceDesc::kVideoMemory
               : SurfaceDesc::kOffscreenPlain | SurfaceDesc::kVideoMemory;
  d.width = static_cast<uint32_t>(surface->width);
  d.height = static_cast<uint32_t>(surface->height);
  d.pitch = surface->pitch;
  d.pixel_format = surface->format;
  *desc = d;
  return true;
}

// Hands out the surface's own memory without taking any hold on it, so nothing stops a blit or a
// second lock meanwhile. The pointer is good until the surface is released.
bool Lock(Surface *surface, SurfaceDesc *desc) {
  if (!surface || !desc || !surface->memory || surface->Lost()) return false;
  if (!GetSurfaceDesc(surface, desc)) return false;
  desc->surface = surface->memory.get();
  return true;
}

// Nothing to undo: writes through the locked pointer went directly into the memory that blits
// read.
void Unlock(Surface *) {}

bool IsLost(Surface *surface) { return !surface || surface->Lost(); }

namespace {

// Planes of a rectangle of an off-screen surface as the converter takes
// them. The rectangle starts at even coordinates so the chroma planes can
// be offset with it.
struct Planes {
  // These point into the surface's memory and own nothing, so the surface must outlive them.
  const uint8_t *data[4] = {};
  int stride[4] = {};
  AVPixelFormat format = AV_PIX_FMT_NONE;
  int width = 0;
  int height = 0;
};

bool SourcePlanes(const Surface &s, const TavroRect *rect, Planes *p) {
  TavroRect r = rect ? *rect : TavroRect{0, 0, s.width, s.height};
  // Rounding down moves only the left and top edges, so the rectangle can grow by one: left 5,
  // right 11 becomes left 4 with width 7. A negative edge stays negative and is refused below.
  r.left &= ~1;
  r.top &= ~1;
  if (r.left < 0 || r.top < 0 || r.right > s.width || r.bottom > s.height || r.left >= r.right ||
      r.top >= r.bottom)
    return false;
  const uint8_t *m = s.memory.get();
  const size_t pitch = static_cast<size_t>(s.pitch);
  const size_t x = static_cast<size_t>(r.left), y = static_cast<size_t>(r.top);
  switch (s.kind) {
    case Surface::Kind::kYV12: {
      const size_t luma = pitch * static_cast<size_t>(s.height);
      const size_t cpitch = pitch / 2;
      // For pitch 768 and a corner at x 20, y 10, this is 5 * 384 + 10 = 1930 bytes into each
      // chroma plane.
      const size_t coff = (y / 2) * cpitch + x / 2;
      p->format = AV_PIX_FMT_YUV420P;
      p->data[0] = m + y * pitch + x;
      // YV12 stores V before U while the converter expects U in slot 1, so the two are crossed
      // here. Swapping them would exchange blue and red tints.
      p->data[1] = m + luma + luma / 4 + coff;  // U follows V
      p->data[2] = m + luma + coff;
      p->stride[0] = s.pitch;
      p->stride[1] = p->stride[2] = static_cast<int>(cpitch);
      break;
    }
    case Surface::Kind::kUYVY:
      p->format = AV_PIX_FMT_UYVY422;
      // An even x lands on the U byte of a four-byte pixel pair; an odd one would start in its
      // middle and mix up the chroma.
      p->data[0] = m + y * pitch + x * 2;
      p->stride[0] = s.pitch;
      break;
    case Surface::Kind::kRgb32:
      p->format = AV_PIX_FMT_BGR0;
      p->data[0] = m + y * pitch + x * 4;
      p->stride[0] = s.pitch;
      break;
    default:
      return false;
  }
  p->width = r.right - r.left;
  p->height = r.bottom - r.top;
  return true;
}

// The converter's name for the pixels of a window.
AVPixelFormat FormatOf(WindowPixels pixels) {
  switch (pixels) {
    case WindowPixels::kBgrx32:
      return AV_PIX_FMT_BGR0;
    case WindowPixels::kRgb565:
      return AV_PIX_FMT_RGB565LE;
    case WindowPixels::kRgb555:
      return AV_PIX_FMT_RGB555LE;
    default:
      return AV_PIX_FMT_NONE;
  }
}

bool Convert(Converter *converter, const Planes &src, uint8_t *dst, int dst_pitch, int dst_w,
             int dst_h, AVPixelFormat dst_format) {
  SwsContext *ctx = converter->For(src.width, src.height, src.format, dst_w, dst_h, dst_format);
  if (!ctx) return false;
  uint8_t *dst_planes[4] = {dst, nullptr, nullptr, nullptr};
  int dst_strides[4] = {dst_pitch, 0, 0, 0};
  // The converter returns the number of rows it wrote, so a partly written picture counts as
  // failure.
  return sws_scale(ctx, src.data, src.stride, 0, src.height, dst_planes, dst_strides) == dst_h;
}

bool BltToMemory(Surface *dst, const TavroRect *dst_rect, const Planes &src) {
  // Unlike a window blit, a rectangle reaching outside the destination is refused here, not
  // clipped, since writes would leave the memory.
  TavroRect r = dst_rect ? *dst_rect : TavroRect{0, 0, dst->width, dst->height};
  if (r.left < 0 || r.top < 0 || r.right > dst->width || r.bottom > dst->height ||
      r.left >= r.right || r.top >= r.bottom)
    return false;
  uint8_t *out = dst->memory.get() + static_cast<size_t>(r.top) * dst->pitch +
                 static_cast<size_t>(r.left) * 4;
  return Convert(&dst->core->to_memory, src, out, dst->pitch, r.right - r.left, r.bottom - r.top,
                 AV_PIX_FMT_BGR0);
}

// The picture converted to the window's size and put at its corner.
bool PutWholeWindow(DisplayConnection &conn, Surface *primary, uint32_t window, int width,
                    int height, uint8_t depth, const Planes &src) {
  const AVPixelFormat format = FormatOf(conn.pixels());
  // An odd width into 16-bit pixels is converted one column wider (see
  // BltToWindow); that column is not put.
  const int cw = format == AV_PIX_FMT_BGR0 ? width : width + (width & 1);
  if (cw > 8192 || height > 8192) return false;
  int pitch = 0;
  uint8_t *image = conn.Image(cw, height, &pitch);
  if (!image || !Convert(&primary->core->to_window, src, image, pitch, cw, height, format))
    return false;
  // The put takes width, not cw: a window 801 wide in 16-bit pixels is converted at 802 columns
  // and shown at 801.
  return conn.Put(window, depth, 0, 0, width, height, 0, 0);
}

bool BltToWindow(Surface *primary, const TavroRect *dst_rect, const Planes &src) {
  if (!primary->clipper || primary->clipper->window == 0) return false;
  const uint32_t window = primary->clipper->window;
  DisplayConnection &conn = *primary->core->conn;
  if (!dst_rect) {
    // The whole window: only its size matters, and the watch keeps that
    // known. No question to the server, which then wakes once a picture,
    // for the put alone.
    int width = 0, height = 0;
    uint8_t depth = 0;
    // When no watched size is available, control falls through to the query below, which then
    // supplies the destination rectangle too.
    if (conn.WatchedSize(window, &width, &height, &depth))
      return PutWholeWindow(conn, primary, window, width, height, depth, src);
  }
  // The question travels to the server while the picture is converted.
  const DisplayConnection::PlaceQuery query = conn.AskPlace(window);
  WindowPlace place;
  TavroRect d;
  if (dst_rect) {
    d = *dst_rect;
  } else {
    if (!conn.AnswerPlace(query, &place)) return false;
    d = place.root_rect;
  }
  // Computed in 64 bits because the caller's rectangle is unchecked, and extreme coordinates could
  // overflow an int difference.
  const int64_t dw = int64_t{d.right} - d.left, dh = int64_t{d.bottom} - d.top;
  const AVPixelFormat format = FormatOf(conn.pixels());
  // The converter has no full-chroma path into 16-bit pixels, which it
  // takes for an odd width (and says so on every new converter): such a
  // picture is made one column wider, and that column is not put.
  const int64_t cw = format == AV_PIX_FMT_BGR0 ? dw : dw + (dw & 1);
  int pitch = 0;
  uint8_t *image = nullptr;
  // An empty or oversized destination leaves image null and so ends in failure. The limit applies
  // to the full rectangle, before clipping.
  if (dw > 0 && dh > 0 && cw <= 8192 && dh <= 8192)
    image = conn.Image(static_cast<int>(cw), static_cast<int>(dh), &pitch);
  const bool converted = image && Convert(&primary->core->to_window, src, image, pitch,
                                          static_cast<int>(cw), static_cast<int>(dh), format);
  // The answer is collected before the conversion result is looked at, so a failed conversion does
  // not leave the query open.
  if (dst_rect && !conn.AnswerPlace(query, &place)) return false;
  if (!converted) return false;
  // The part of the destination inside the window.
  const TavroRect win = place.root_rect;
  // Destination (100,100)-(500,400) over a window at (200,50)-(900,300) leaves
  // (200,100)-(500,300): 300x200 pixels taken from (100,0) in the image and put at (0,50) in the
  // window.
  const int cl = d.left > win.left ? d.left : win.left;
  const int ct = d.top > win.top ? d.top : win.top;
  const int cr = d.right < win.right ? d.right : win.right;
  const int cb = d.bottom < win.bottom ? d.bottom : win.bottom;
  if (cl >= cr || ct >= cb) return true;  // nothing of it is visible
  return conn.Put(window, place.depth, cl - d.left, ct - d.top, cr - cl, cb - ct, cl - win.left,
                  ct - win.top);
}

}  // namespace

bool Blt(Surface *dst, const TavroRect *dst_rect, Surface *src, const TavroRect *src_rect) {
  // The source must have memory, which rules out reading back from a primary surface. YV12 and
  // UYVY surfaces serve as sources only and are refused as destinations below.
  if (!dst || !src || !src->memory || dst->Lost() || src->Lost()) return false;
  Planes planes;
  if (!SourcePlanes(*src, src_rect, &planes)) return false;
  if (dst->kind == Surface::Kind::kPrimary) return BltToWindow(dst, dst_rect, planes);
  if (dst->kind == Surface::Kind::kRgb32) return BltToMemory(dst, dst_rect, planes);
  return false;
}

bool GetDC(Surface *surface, TavroDrawContext **context) {
  if (!surface || !context || surface->kind != Surface::Kind::kRgb32 || surface->dc_out ||
      surface->Lost())
    return false;
  // The context refers directly to the surface's pixels, so drawing needs no copying back. It
  // lives inside the surface and ends with it; dc_out refuses a second one until ReleaseDC.
  surface->dc = {surface->memory.get(), surface->pitch, surface->width, surface->height};
  surface->dc_out = true;
  *context = &surface->dc;
  return true;
}

void ReleaseDC(Surface *surface) {
  if (surface) surface->dc_out = false;
}

#if TAVRO_TEST_SEAMS
// Stands where a test program does not define its own.
__attribute__((weak)) bool DisplayOffersYV12() { return true; }
#endif

}  // namespace tavro::platform

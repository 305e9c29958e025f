// The display the renderer draws on: a display object with an X connection
// of its own, a primary surface bound to a window through a clipper, and
// off-screen surfaces in memory (YV12, UYVY, 32-bit RGB) that are locked,
// converted, stretched and put on the window.
//
// Blits into the primary surface take the destination in root (screen)
// coordinates and clip it to the window the clipper is bound to. Conversion
// and scaling are libswscale's, straight into the window's own true-colour
// layout (24 bits in 32, or 16 or 15 bits as some remote desktops give);
// the picture reaches the window through a
// MIT-SHM image, or through plain image requests where the server cannot
// attach shared memory.
//
// A surface is lost once its window is destroyed or its connection breaks.
// A lost surface is never restored: its owner releases everything and
// builds anew.
//
// Nothing here ends the process on an X error; every wait for the server is
// bounded.
#pragma once

#include <cstdint>

#include "tavro_mp4play.h"

namespace tavro::platform {

inline constexpr uint32_t kFourCCYV12 = 0x32315659;  // 'Y' 'V' '1' '2'
inline constexpr uint32_t kFourCCUYVY = 0x59565955;  // 'U' 'Y' 'V' 'Y'

// Pixel format of an off-screen surface.
struct PixelFormat {
  enum : uint32_t { kFourCC = 0x04, kRgb = 0x40 };
  uint32_t size = sizeof(PixelFormat);
  uint32_t flags = 0;        // kFourCC or kRgb
  uint32_t fourcc = 0;       // with kFourCC
  uint32_t rgb_bit_count = 0;
  uint32_t red_mask = 0;
  uint32_t green_mask = 0;
  uint32_t blue_mask = 0;
  uint32_t alpha_mask = 0;
};
static_assert(sizeof(PixelFormat) == 32);

// What a surface is asked to be, and what it is once created or locked.
struct SurfaceDesc {
  enum : uint32_t { kCaps = 0x1, kHeight = 0x2, kWidth = 0x4, kPitch = 0x8, kPixelFormat = 0x1000 };
  enum : uint32_t { kOffscreenPlain = 0x40, kPrimarySurface = 0x200, kVideoMemory = 0x4000 };
  uint32_t size = sizeof(SurfaceDesc);
  uint32_t flags = 0;
  uint32_t height = 0;
  uint32_t width = 0;
  int32_t pitch = 0;         // bytes between rows of the first plane
  uint32_t caps = 0;
  uint8_t *surface = nullptr;  // memory while locked
  PixelFormat pixel_format;
};

// What the display can do, as the capability query reports it.
struct DisplayCaps {
  bool blt = false;
  bool blt_fourcc = false;
  bool shrink_x = false;
  bool shrink_y = false;
  bool stretch_x = false;
  bool stretch_y = false;
};

struct Display;
struct Surface;
struct Clipper;

// A display object on a connection of its own to $DISPLAY; null when no X
// server answers or its screen has no true-colour visual of 24 bits in 32,
// 16 bits (5-6-5) or 15 bits.
Display *CreateDisplay();
// The window the display works for; false when it does not exist.
bool SetCooperativeLevel(Display *display, TAVRO_HWND window);
bool GetCaps(Display *display, DisplayCaps *caps);

// desc.caps kPrimarySurface: the primary surface (width, height and format
// ignored). kOffscreenPlain: memory of desc.width x desc.height in the
// desc.pixel_format (YV12 or UYVY FourCC, or 32-bit RGB), rows 64-byte
// aligned. Null on failure.
Surface *CreateSurface(Display *display, const SurfaceDesc &desc);
Clipper *CreateClipper(Display *display);
bool ClipperSetWindow(Clipper *clipper, TAVRO_HWND window);
bool SetClipper(Surface *primary, Clipper *clipper);

// Each object holds what it needs of its display, so they may be released
// in any order.
void Release(Display *display);
void Release(Surface *surface);
void Release(Clipper *clipper);

bool GetSurfaceDesc(Surface *surface, SurfaceDesc *desc);
// Fills desc with the memory and pitch of an off-screen surface.
bool Lock(Surface *surface, SurfaceDesc *desc);
void Unlock(Surface *surface);
bool IsLost(Surface *surface);

// Copies src_rect of src (null: all of it) onto dst_rect of dst (null: all
// of it), converting and stretching. For the primary surface dst_rect is in
// root coordinates and clipped to the clipper's window. A source rectangle
// outside the source, or an empty one, is refused and nothing is drawn.
bool Blt(Surface *dst, const TavroRect *dst_rect, Surface *src, const TavroRect *src_rect);

// The draw context over a 32-bit RGB surface, valid until ReleaseDC.
bool GetDC(Surface *surface, TavroDrawContext **context);
void ReleaseDC(Surface *surface);

// Whether this display makes YV12 surfaces at all. Every display here
// does. A display without them, where the renderer falls back to packed
// pictures, exists only in the test build (TAVRO_TEST_SEAMS), whose tests
// may define the function themselves.
#if TAVRO_TEST_SEAMS
bool DisplayOffersYV12();
#else
consteval bool DisplayOffersYV12() { return true; }
#endif

}  // namespace tavro::platform

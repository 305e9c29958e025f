#include "video/draw.h"

#include "platform/kernel.h"

namespace tavro {

namespace {

// Time given to the display after a release before anything is rebuilt.
constexpr uint32_t kReleaseSettleMs = 40;

template <typename T>
void ReleaseAndClear(T *&object) {
  if (object) {
    platform::Release(object);
    object = nullptr;
  }
}

bool SameRect(const TavroRect &a, const TavroRect &b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

platform::SurfaceDesc OffscreenDesc(int32_t width, int32_t height, const platform::PixelFormat &f) {
  platform::SurfaceDesc d;
  d.flags = platform::SurfaceDesc::kCaps | platform::SurfaceDesc::kHeight |
            platform::SurfaceDesc::kWidth | platform::SurfaceDesc::kPixelFormat;
  d.height = static_cast<uint32_t>(height);
  d.width = static_cast<uint32_t>(width);
  d.caps = platform::SurfaceDesc::kOffscreenPlain | platform::SurfaceDesc::kVideoMemory;
  d.pixel_format = f;
  return d;
}

}  // namespace

platform::PixelFormat CDraw::YV12Format() {
  platform::PixelFormat f;
  f.flags = platform::PixelFormat::kFourCC;
  f.fourcc = platform::kFourCCYV12;
  return f;
}

int32_t CDraw::PicTypeOf(const platform::PixelFormat &f) {
  const bool uyvy = (f.flags & platform::PixelFormat::kFourCC) && f.fourcc == platform::kFourCCUYVY;
  return uyvy ? TAVRO_PICTYPE_UYVY : TAVRO_PICTYPE_YV12;
}

platform::PixelFormat CDraw::UYVYFormat() {
  platform::PixelFormat f;
  f.flags = platform::PixelFormat::kFourCC;
  f.fourcc = platform::kFourCCUYVY;
  return f;
}

bool CDraw::HoldsAnything() const {
  return m_pDD || m_pPrimary || m_pPicture || m_pRgbSurface || m_pClipper;
}

int32_t CDraw::Init(TAVRO_HWND window, int32_t width, int32_t height) {
  if (m_bInit) return 1;
  if (!m_pDD) {
    m_pDD = platform::CreateDisplay();
    if (!m_pDD) return 0;
    // The cooperative level stays with the window the object was made for.
    if (!platform::SetCooperativeLevel(m_pDD, window)) return 0;
  }
  if (!m_pPrimary) {
    platform::SurfaceDesc d;
    d.flags = platform::SurfaceDesc::kCaps;
    d.caps = platform::SurfaceDesc::kPrimarySurface | platform::SurfaceDesc::kVideoMemory;
    m_pPrimary = platform::CreateSurface(m_pDD, d);
    if (!m_pPrimary) return 0;
  }
  if (!m_pClipper) {
    m_pClipper = platform::CreateClipper(m_pDD);
    if (!m_pClipper) return 0;
  }
  if (!platform::ClipperSetWindow(m_pClipper, window)) {
    ReleaseAndClear(m_pClipper);
    return 0;
  }
  platform::SetClipper(m_pPrimary, m_pClipper);
  if (!m_pPicture && !CreateSurfaces(width, height)) return 0;
  m_hWnd = window;
  m_bInit = 1;
  return 1;
}

int32_t CDraw::CreateSurfaces(int32_t width, int32_t height) {
  if (m_pPicture) return 1;
  if (!m_pDD) return 0;

  platform::PixelFormat rgb;
  rgb.flags = platform::PixelFormat::kRgb;
  rgb.rgb_bit_count = 32;
  rgb.red_mask = 0x00FF0000;
  rgb.green_mask = 0x0000FF00;
  rgb.blue_mask = 0x000000FF;
  rgb.alpha_mask = 0xFF000000;
  // One left over from a creation whose picture surface failed would
  // otherwise be leaked here.
  ReleaseAndClear(m_pRgbSurface);
  m_ddsd = OffscreenDesc(width, height, rgb);
  m_pRgbSurface = platform::CreateSurface(m_pDD, m_ddsd);  // may stay null: no draw hook

  m_ddsd = OffscreenDesc(width, height, m_ddpfPicture);
  m_pPicture = platform::CreateSurface(m_pDD, m_ddsd);
  m_nPicType = PicTypeOf(m_ddpfPicture);
  if (!m_pPicture) {
    // Without YV12 the display still takes packed 4:2:2, and keeps getting
    // it for the life of this renderer. A YV12 surface with an odd side is
    // refused by every display, so such a picture takes packed 4:2:2 for
    // itself only: the next picture of even sides is YV12 again.
    const bool odd_side = ((width | height) & 1) != 0;
    if (!odd_side) m_ddpfPicture = UYVYFormat();
    m_nPicType = TAVRO_PICTYPE_UYVY;
    m_ddsd.pixel_format = UYVYFormat();
    m_pPicture = platform::CreateSurface(m_pDD, m_ddsd);
    if (!m_pPicture) return 0;
  }

  if (!platform::GetSurfaceDesc(m_pPicture, &m_ddsd) || !platform::Lock(m_pPicture, &m_ddsd))
    return 0;
  platform::Unlock(m_pPicture);
  m_rcPicture = {0, 0, width, height};
  m_nPitch = m_ddsd.pitch;
  return 1;
}

void CDraw::Settle() {
  if (m_pSettleWait)
    m_pSettleWait(m_pSettleContext, kReleaseSettleMs);
  else
    platform::sleep_ms(kReleaseSettleMs);
}

void CDraw::ReleaseSurfaces(int32_t release_offscreen) {
  if (!m_bInit) return;
  if (release_offscreen && m_pPicture) {
    ReleaseAndClear(m_pPicture);
    ReleaseAndClear(m_pRgbSurface);
  }
  Settle();
  m_bInit = 0;
}

int32_t CDraw::ReleaseAll() {
  // Only released surfaces need the display to settle. A renderer that
  // never got one (no window to show in) skips the wait, or a port played
  // without a window would lose it on every frame.
  const bool surfaces = m_pRgbSurface || m_pPicture || m_pPrimary;
  ReleaseAndClear(m_pRgbSurface);
  ReleaseAndClear(m_pPicture);
  ReleaseAndClear(m_pPrimary);
  ReleaseAndClear(m_pClipper);
  ReleaseAndClear(m_pDD);
  if (surfaces) Settle();
  m_bInit = 0;
  return 0;
}

int32_t CDraw::LockSurface(uint8_t **memory, TAVRO_HWND window, int32_t width, int32_t height) {
  const TavroRect wanted{0, 0, width, height};
  if (!m_pPicture || !m_pPrimary || platform::IsLost(m_pPicture) || platform::IsLost(m_pPrimary)) {
    // Lost surfaces are never restored in place: everything is built anew.
    m_hWnd = window;
    ReleaseAll();
    Init(window, width, height);
  } else if (!SameRect(m_rcPicture, wanted) || m_hWnd != window) {
    const int32_t size_changed = !SameRect(m_rcPicture, wanted);
    m_hWnd = window;
    ReleaseSurfaces(size_changed);
    if (!Init(window, width, height)) {
      m_hWnd = 0;
      return 0;
    }
  }
  if (!m_pPicture || !m_pPrimary) return 0;
  // A surface kept from a failed set-up may be of another size; the caller
  // is about to write a picture of this size into it. The next lock
  // re-creates it.
  if (!SameRect(m_rcPicture, wanted)) return 0;
  if (!platform::Lock(m_pPicture, &m_ddsd)) return 0;
  *memory = m_ddsd.surface;
  return 1;
}

void CDraw::UnlockSurface() {
  if (m_pPicture) platform::Unlock(m_pPicture);
}

void CDraw::RunDrawHook() {
  platform::Blt(m_pRgbSurface, &m_rcPicture, m_pPicture, nullptr);
  if (!platform::GetDC(m_pRgbSurface, &m_hDC)) return;  // no context: nothing to draw on
  const int32_t port = m_nDrawPort.load();
  const TAVRO_USER user = m_nDrawUser.load();
  if (TavroDrawCallBack fn = m_pDrawFun.load()) fn(port, m_hDC, user);
  if (TavroDrawCallBackEx fn = m_pDrawFunEx.load())
    fn(port, m_hDC, m_rcPicture.right - m_rcPicture.left, m_rcPicture.bottom - m_rcPicture.top,
       user);
  platform::ReleaseDC(m_pRgbSurface);
  m_hDC = nullptr;
}

int32_t CDraw::Show(const TavroRect *dest, const TavroRect *source) {
  if (!m_pPicture || !m_pPrimary) return 0;
  if (platform::IsLost(m_pPrimary) || platform::IsLost(m_pPicture)) return 0;
  const bool hook = (m_pDrawFun.load() || m_pDrawFunEx.load()) && m_pRgbSurface &&
                    m_bDrawEnable.load(std::memory_order_acquire) == 1;
  if (hook) {
    // Callbacks draw on the whole picture in picture coordinates; the zoom
    // rectangle is taken on the way to the window.
    RunDrawHook();
    platform::Blt(m_pPrimary, dest, m_pRgbSurface, source);
    return 1;
  }
  platform::Blt(m_pPrimary, dest, m_pPicture, source);
  return 1;
}

}  // namespace tavro

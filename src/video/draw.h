// The port's renderer: shows decoded pictures in the caller's window.
//
// The decoder writes each picture straight into the locked picture surface;
// Show converts and stretches it onto the window, through the 32-bit RGB
// surface when a draw callback paints over the video. Lost surfaces and a
// new window or picture size are dealt with lazily, at the next lock, by
// releasing what is affected and building it again.
//
// Only the port's play thread locks and shows; Init runs on the caller's
// thread before that thread starts, ReleaseAll after it has stopped. The
// draw registration fields are written by the caller at any time, one
// whole word each, the callback before the switch.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/display.h"
#include "tavro_mp4play.h"

namespace tavro {

class CDraw {
 public:
  CDraw() = default;
  virtual ~CDraw() = default;  // releases nothing: the owner calls ReleaseAll
  CDraw(const CDraw &) = delete;
  CDraw &operator=(const CDraw &) = delete;

  int32_t Init(TAVRO_HWND window, int32_t width, int32_t height);
  int32_t CreateSurfaces(int32_t width, int32_t height);
  void ReleaseSurfaces(int32_t release_offscreen);
  int32_t ReleaseAll();
  int32_t LockSurface(uint8_t **memory, TAVRO_HWND window, int32_t width, int32_t height);
  void UnlockSurface();
  int32_t Show(const TavroRect *dest, const TavroRect *source);

  // True when there is anything for ReleaseAll to release.
  bool HoldsAnything() const;

  // How the renderer waits for the display to settle after it released
  // surfaces: the owner gives a wait that ends early when its thread is
  // stopped. Without one it sleeps the whole time.
  using SettleWait = void (*)(void *context, uint32_t ms);
  void SetSettleWait(SettleWait wait, void *context) {
    m_pSettleWait = wait;
    m_pSettleContext = context;
  }

  // ---- fields, in declaration order ----
  int32_t m_nPitch = 0;
  int32_t m_bInit = 0;
  int32_t m_nPicType = TAVRO_PICTYPE_YV12;
  std::atomic<TavroDrawCallBack> m_pDrawFun{nullptr};
  std::atomic<TavroDrawCallBackEx> m_pDrawFunEx{nullptr};
  std::atomic<TAVRO_USER> m_nDrawUser{0};
  std::atomic<int32_t> m_nDrawPort{0};
  std::atomic<int32_t> m_bDrawEnable{0};
  platform::Display *m_pDD = nullptr;
  platform::Surface *m_pPrimary = nullptr;
  platform::Surface *m_pPicture = nullptr;
  platform::Surface *m_pRgbSurface = nullptr;
  platform::Clipper *m_pClipper = nullptr;
  platform::SurfaceDesc m_ddsd;
  TAVRO_HWND m_hWnd = 0;
  // The format picture surfaces are made in; one with an odd side is made
  // packed (m_nPicType says what the current one is).
  platform::PixelFormat m_ddpfPicture = YV12Format();
  TavroRect m_rcPicture{};
  TavroDrawContext *m_hDC = nullptr;

  static platform::PixelFormat YV12Format();
  static platform::PixelFormat UYVYFormat();
  // The picture type code of a picture surface of that format.
  static int32_t PicTypeOf(const platform::PixelFormat &f);

 private:
  void RunDrawHook();
  void Settle();

  SettleWait m_pSettleWait = nullptr;
  void *m_pSettleContext = nullptr;
};

}  // namespace tavro

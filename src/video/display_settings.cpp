// Display settings: capabilities, the zoom rectangle, the region window,
// picture size and quality, and the settings accepted for compatibility.
#include "engine/play_port.h"
#include "platform/cpu.h"
#include "platform/display.h"
#include "tavro_mp4play.h"

using namespace tavro;

extern "C" {

// Answers from a display object made for this call and released before returning, so no port is
// involved. Returns 0 when the object cannot be made or its capabilities cannot be read. A display
// that can blit and stretch both ways, on a processor with MMX, gives 0x01 + 0x02 + 0x20 + 0x40 +
// 0x80 = 0xE3.
TAVRO_API uint32_t TAVRO_CALL TAVRO_MP4Play_GetCaps(void) {
  platform::Display *display = platform::CreateDisplay();
  if (!display) return 0;
  platform::DisplayCaps caps;
  if (!platform::GetCaps(display, &caps)) {
    platform::Release(display);
    return 0;
  }
  uint32_t flags = 0x01;
  if (caps.blt) flags |= 0x02;
  if (caps.blt_fourcc) flags |= 0x04;
  if (caps.shrink_x) flags |= 0x08;
  if (caps.shrink_y) flags |= 0x10;
  if (caps.stretch_x) flags |= 0x20;
  if (caps.stretch_y) flags |= 0x40;
  if (platform::CpuHasMmx()) flags |= 0x80;
  platform::Release(display);
  return flags;
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetDisplayRegion(uint32_t nPort, uint32_t nRegionNum,
                                                              const TavroRect *pSrcRect,
                                                              TAVRO_HWND hDestWnd,
                                                              TAVRO_BOOL bEnable) {
  // Only regions 0 and 1 exist. The rectangle is required even when bEnable is 0, because it is
  // stored either way.
  if (!ValidPort(nPort) || nRegionNum > 1 || !pSrcRect) return 0;
  PlayPort &port = Port(nPort);
  port.rcZoom.set(*pSrcRect);
  port.bZoom = bEnable;
  if (bEnable) {
    // Region 0 zooms within the port's own window; the window given is
    // stored but not used.
    port.hRegionWnd = hDestWnd;
    port.bRegionWnd = static_cast<int32_t>(nRegionNum);
  } else {
    // Only the choice of region goes back to 0; hRegionWnd keeps the last window given.
    port.bRegionWnd = 0;
  }
  return 1;
}

// Writes the same rcZoom and bZoom as SetDisplayRegion, so the later call wins, but takes a size
// instead of edges and leaves the region fields alone.
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_LocalZoom(uint32_t nPort, TAVRO_BOOL bEnable,
                                                       int32_t nLeft, int32_t nTop,
                                                       int32_t nWidth, int32_t nHeight) {
  if (!ValidPort(nPort)) return 0;
  PlayPort &port = Port(nPort);
  // In 64 bits, then kept within 32: a wrapped edge would turn a rectangle
  // far outside the picture into one inside it.
  auto edge = [](int64_t v) {
    return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v);
  };
  // Widening comes before the addition, or the sum could overflow first. With nLeft 100 and nWidth
  // 2147483647 the sum is 2147483747, and the right edge is kept at 2147483647.
  port.rcZoom.set({nLeft, nTop, edge(int64_t{nLeft} + nWidth), edge(int64_t{nTop} + nHeight)});
  port.bZoom = bEnable;
  return 1;
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_GetPictureSize(uint32_t nPort, int32_t *pWidth,
                                                            int32_t *pHeight) {
  // Both pointers are checked before either is written, so a 0 return leaves the outputs
  // untouched.
  if (!ValidPort(nPort) || !pWidth || !pHeight) return 0;
  *pWidth = Port(nPort).nWidth;
  *pHeight = Port(nPort).nHeight;
  return 1;
}

// Only stores the choice in the port; nothing is passed to the renderer from here.
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetPicQuality(uint32_t nPort, TAVRO_BOOL bHighQuality) {
  if (!ValidPort(nPort)) return 0;
  Port(nPort).bPicQuality = bHighQuality;
  return 1;
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_GetPictureQuality(uint32_t nPort,
                                                               TAVRO_BOOL *bHighQuality) {
  if (!ValidPort(nPort) || !bHighQuality) return 0;
  *bHighQuality = Port(nPort).bPicQuality;
  return 1;
}

// Accepted and ignored: no argument is read and no port is checked.
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetOverlayMode(uint32_t, uint32_t, uint32_t) {
  return 1;
}
// This function and those below ignore their arguments, so an invalid port gets the same answer as
// a valid one. A 1 means the call was accepted, not that anything changed.
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_Refresh(uint32_t) { return 0; }
TAVRO_API uint32_t TAVRO_CALL TAVRO_MP4Play_GetColorKey(uint32_t) { return 0; }
TAVRO_API uint32_t TAVRO_CALL TAVRO_MP4Play_GetDisplayBuf(uint32_t) { return 0; }
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_GetOverlayMode(uint32_t) { return 0; }
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetDisplayBuf(uint32_t, uint32_t) { return 1; }
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_ChangeBright(uint32_t, uint32_t) { return 1; }
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_ChangeContrast(uint32_t, uint32_t) { return 1; }
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_RefreshPlay(uint32_t) { return 1; }

}  // extern "C"

// The display exports: setting up and releasing every port's display at
// once, capabilities, the zoom rectangle, the region window, picture size
// and quality, and the settings accepted for compatibility.
#include "engine/display_control.h"
#include "engine/play_port.h"
#include "tavro_mp4play.h"
#include "video/display_caps.h"

using namespace tavro;

extern "C" {

// There is no port number to check: the one window handle is passed on for all the ports, and the
// engine's result comes back unchanged.
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_InitDDraw(TAVRO_HWND hWnd) {
  return InitEveryPortDisplay(hWnd);
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_RealeseDDraw(void) {
  return ReleaseEveryPortDisplay();
}

TAVRO_API uint32_t TAVRO_CALL TAVRO_MP4Play_GetCaps(void) { return DisplayCapsFlags(); }

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetDisplayRegion(uint32_t nPort, uint32_t nRegionNum,
                                                              const TavroRect *pSrcRect,
                                                              TAVRO_HWND hDestWnd,
                                                              TAVRO_BOOL bEnable) {
  // The rectangle is dereferenced in the call below, so a null pointer has to be turned away
  // first. The region number, window and enable flag are passed on as given.
  if (!ValidPort(nPort) || !pSrcRect) return 0;
  return SetDisplayRegion(Port(nPort), nRegionNum, *pSrcRect, hDestWnd, bEnable);
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_LocalZoom(uint32_t nPort, TAVRO_BOOL bEnable,
                                                       int32_t nLeft, int32_t nTop,
                                                       int32_t nWidth, int32_t nHeight) {
  // Only the port is checked. The rectangle is forwarded even when bEnable is 0, so its meaning in
  // that case is decided in SetLocalZoom.
  if (!ValidPort(nPort)) return 0;
  return SetLocalZoom(Port(nPort), bEnable, nLeft, nTop, nWidth, nHeight);
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_GetPictureSize(uint32_t nPort, int32_t *pWidth,
                                                            int32_t *pHeight) {
  // Both outputs are required: a caller that wants only the width must still pass a height
  // pointer, and on failure neither is written.
  if (!ValidPort(nPort) || !pWidth || !pHeight) return 0;
  *pWidth = Port(nPort).nWidth;
  *pHeight = Port(nPort).nHeight;
  // A result of 1 means the arguments were good; the size is whatever the port holds at that
  // moment.
  return 1;
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetPicQuality(uint32_t nPort, TAVRO_BOOL bHighQuality) {
  if (!ValidPort(nPort)) return 0;
  // The flag is only recorded on the port, where GetPictureQuality reads it back.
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
// This one and those below also ignore their arguments, so a bad port number gives the same result
// as a good one.
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_Refresh(uint32_t) { return 0; }
TAVRO_API uint32_t TAVRO_CALL TAVRO_MP4Play_GetColorKey(uint32_t) { return 0; }
TAVRO_API uint32_t TAVRO_CALL TAVRO_MP4Play_GetDisplayBuf(uint32_t) { return 0; }
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_GetOverlayMode(uint32_t) { return 0; }
// Nothing is stored, so GetDisplayBuf still returns 0 after a call such as SetDisplayBuf(0, 5) has
// returned 1.
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetDisplayBuf(uint32_t, uint32_t) { return 1; }
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_ChangeBright(uint32_t, uint32_t) { return 1; }
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_ChangeContrast(uint32_t, uint32_t) { return 1; }
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_RefreshPlay(uint32_t) { return 1; }

}  // extern "C"

// The exports that register the recorded-file reader's notices.
#include "engine/play_port.h"

using namespace tavro;

extern "C" {

// The result is 0 whether or not the callback was stored: callers of this
// interface have always been given 0 here.
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetFileRefCallBack(uint32_t nPort,
                                                                TavroFileRefCallBack fn,
                                                                TAVRO_USER nUser) {
  if (!ValidPort(nPort) || !fn) return 0;
  Port(nPort).mp4File.SetFileRefCallBack(fn, nUser);
  return 0;
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetFileEndMsg(uint32_t nPort, TAVRO_HWND hWnd,
                                                           uint32_t nMsg) {
  if (!ValidPort(nPort)) return 0;
  Port(nPort).mp4File.SetFileEndMsg(hWnd, nMsg);
  return 1;
}

}  // extern "C"

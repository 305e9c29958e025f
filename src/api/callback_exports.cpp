// Registration of the display, decode and draw callbacks. A pointer is always
// stored before the switch that enables it, so a play thread that sees the
// switch on also sees a callback it can call.
#include "engine/play_port.h"
#include "tavro_mp4play.h"
#include "video/draw_registration.h"

using namespace tavro;

namespace {

TAVRO_BOOL RegisterDecode(uint32_t port, std::atomic<void *> PlayPort::*slot, void *fn) {
  if (!ValidPort(port)) return 0;
  PlayPort &p = Port(port);
  if (!fn) {
    p.bDecCallBack = 0;  // the pointer stays: registering the other one turns both on
    return 1;
  }
  (p.*slot).store(fn);
  p.bDecCallBack = 1;
  return 1;
}

}  // namespace

extern "C" {

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetDisplayCallBack(uint32_t nPort,
                                                                TavroDisplayCallBack fn) {
  if (!ValidPort(nPort)) return 0;
  Port(nPort).pDisplayCallBack = reinterpret_cast<void *>(fn);
  return 1;
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetDecCallBack(uint32_t nPort, TavroDecCallBack fn) {
  return RegisterDecode(nPort, &PlayPort::pDecCallBack, reinterpret_cast<void *>(fn));
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetDecCallBackEx(uint32_t nPort,
                                                              TavroDecCallBackEx fn) {
  return RegisterDecode(nPort, &PlayPort::pDecCallBackEx, reinterpret_cast<void *>(fn));
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_RigisterDrawFun(uint32_t nPort, TavroDrawCallBack fn,
                                                             TAVRO_USER nUser) {
  if (!ValidPort(nPort)) return 0;
  RegisterDrawFun(Port(nPort).draw, static_cast<int32_t>(nPort), fn, nUser);
  return 1;
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_RigisterDrawFunEx(uint32_t nPort,
                                                               TavroDrawCallBackEx fn,
                                                               TAVRO_USER nUser) {
  if (!ValidPort(nPort)) return 0;
  RegisterDrawFunEx(Port(nPort).draw, static_cast<int32_t>(nPort), fn, nUser);
  return 1;
}

}  // extern "C"

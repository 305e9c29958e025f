// Draw-callback registration, and the renderer's part of the unload.
#include "engine/play_port.h"
#include "tavro_mp4play.h"
#include "video/draw.h"

namespace tavro {

namespace {

// The callback is stored before the switch, so a play thread that sees the
// switch on also sees a callback it can call.
template <typename Fn>
TAVRO_BOOL Register(uint32_t port, std::atomic<Fn> CDraw::*slot, Fn fn, TAVRO_USER user) {
  if (!ValidPort(port)) return 0;
  CDraw &draw = Port(port).draw;
  if (!fn) {
    draw.m_bDrawEnable.store(0, std::memory_order_release);
    return 1;
  }
  (draw.*slot).store(fn, std::memory_order_release);
  draw.m_nDrawUser.store(user, std::memory_order_release);
  draw.m_nDrawPort.store(static_cast<int32_t>(port), std::memory_order_release);
  draw.m_bDrawEnable.store(1, std::memory_order_release);
  return 1;
}

// At unload the renderer is released like ReleaseAll does; a port whose
// renderer was never set up has nothing to release and is not kept waiting.
void ReleaseRendererAtUnload(PlayPort &port, uint32_t) {
  if (port.draw.HoldsAnything()) port.draw.ReleaseAll();
}

struct RegisterUnload {
  RegisterUnload() { RegisterPortUnloadHook(&ReleaseRendererAtUnload, 10); }
} g_register_unload;

}  // namespace

}  // namespace tavro

using namespace tavro;

extern "C" {

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_RigisterDrawFun(uint32_t nPort, TavroDrawCallBack fn,
                                                             TAVRO_USER nUser) {
  return Register(nPort, &CDraw::m_pDrawFun, fn, nUser);
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_RigisterDrawFunEx(uint32_t nPort,
                                                               TavroDrawCallBackEx fn,
                                                               TAVRO_USER nUser) {
  return Register(nPort, &CDraw::m_pDrawFunEx, fn, nUser);
}

}  // extern "C"

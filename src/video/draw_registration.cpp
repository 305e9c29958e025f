/*
 * Stores a draw callback in a CDraw whose play thread may be running. The switch is stored last
 * with release order, pairing with the acquire load in CDraw::Show, so a thread that reads this 1
 * also sees the callback, user and port.
 */
#include "video/draw_registration.h"

namespace tavro {

namespace {

template <typename Fn>
void Register(CDraw &draw, std::atomic<Fn> CDraw::*slot, int32_t port, Fn fn, TAVRO_USER user) {
  // A null fn leaves the stored pointers in place. Both callback slots share this one switch.
  if (!fn) {
    draw.m_bDrawEnable.store(0, std::memory_order_release);
    return;
  }
  (draw.*slot).store(fn, std::memory_order_release);
  draw.m_nDrawUser.store(user, std::memory_order_release);
  draw.m_nDrawPort.store(port, std::memory_order_release);
  draw.m_bDrawEnable.store(1, std::memory_order_release);
}

}  // namespace

void RegisterDrawFun(CDraw &draw, int32_t port, TavroDrawCallBack fn, TAVRO_USER user) {
  Register(draw, &CDraw::m_pDrawFun, port, fn, user);
}

void RegisterDrawFunEx(CDraw &draw, int32_t port, TavroDrawCallBackEx fn, TAVRO_USER user) {
  Register(draw, &CDraw::m_pDrawFunEx, port, fn, user);
}

}  // namespace tavro

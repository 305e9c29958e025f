#include "engine/presentation.h"

#include "engine/play_port.h"
#include "platform/window.h"
#include "video/draw.h"

namespace tavro {

namespace {

TAVRO_HWND TargetWindow(const PlayPort &port) {
  return port.bRegionWnd.load() == 1 ? port.hRegionWnd.load() : port.hWnd.load();
}

}  // namespace

int32_t PictureBytes(int32_t pitch, int32_t height, int32_t pic_type) {
  const int64_t plane = int64_t{pitch} * height;
  return static_cast<int32_t>(pic_type == TAVRO_PICTYPE_YV12 ? plane * 3 / 2 : plane);
}

bool BeginPresentation(PlayPort &port, Presentation *p) {
  p->hold = std::unique_lock<std::recursive_mutex>(port.drawLock);
  p->target = TargetWindow(port);
  p->memory = nullptr;
  if (port.draw.LockSurface(&p->memory, p->target, port.nWidth.load(), port.nHeight.load()) == 1)
    return true;
  p->hold.unlock();
  return false;
}

void CallDisplayCallBack(PlayPort &port, const Presentation &p) {
  auto fn = reinterpret_cast<TavroDisplayCallBack>(port.pDisplayCallBack.load());
  if (!fn || !p.memory) return;
  const CDraw &d = port.draw;
  const int32_t height = port.nHeight.load();
  fn(port.nPort.load(), p.memory, PictureBytes(d.m_nPitch, height, d.m_nPicType),
     port.nWidth.load(), height, 0, d.m_nPicType, 0);
}

int32_t FinishPresentation(PlayPort &port, Presentation &p) {
  port.draw.UnlockSurface();
  // The picture fills the target window. The renderer learns the window's
  // place from the server as it puts the picture; asking here as well cost
  // the server a second query, and a second wake-up, on every frame.
  int32_t shown;
  if (port.bZoom.load() == 1) {
    const TavroRect zoom = port.rcZoom.get();
    shown = port.draw.Show(nullptr, &zoom);
  } else {
    shown = port.draw.Show(nullptr, nullptr);
  }
  if (p.hold.owns_lock()) p.hold.unlock();
  return shown;
}

}  // namespace tavro

#include "engine/display_control.h"

#include <mutex>

#include "engine/export_waits.h"
#include "engine/play_port.h"

namespace tavro {

namespace {

}  // namespace

TAVRO_BOOL InitEveryPortDisplay(TAVRO_HWND window) {
  for (uint32_t i = 0; i < kMaxPorts; ++i) {
    PlayPort &port = Port(i);
    port.hWnd = window;
    port.sound.Init(window);
  }
  return 1;
}

TAVRO_BOOL ReleaseEveryPortDisplay() {
  TAVRO_BOOL all = 1;
  for (uint32_t i = 0; i < kMaxPorts; ++i) {
    PlayPort &port = Port(i);
    // Under the port's control lock no play thread can be started while the
    // renderer goes, and a stopped port has none left: its renderer lock is
    // free. A playing port keeps its renderer; its play thread may hold the
    // lock through a callback that waits for this control lock.
    ControlLock lock(port);
    if (!lock) {
      all = Refuse(port, TAVRO_ERROR_THREAD_STOPPING);
      continue;
    }
    if (port.bStop.load() != 0 && !port.hPlayThread.running()) {
      std::lock_guard<std::recursive_mutex> draw(port.drawLock);
      port.draw.ReleaseAll();
    }
    port.sound.Close();
    port.recorder.Stop();
  }
  return all;
}

TAVRO_BOOL SetDisplayRegion(PlayPort &port, uint32_t region, const TavroRect &source,
                            TAVRO_HWND window, TAVRO_BOOL enable) {
  if (region > 1) return 0;
  port.rcZoom.set(source);
  port.bZoom = enable;
  if (enable) {
    // Region 0 zooms within the port's own window; the window given is
    // stored but not used.
    port.hRegionWnd = window;
    port.bRegionWnd = static_cast<int32_t>(region);
  } else {
    port.bRegionWnd = 0;
  }
  return 1;
}

TAVRO_BOOL SetLocalZoom(PlayPort &port, TAVRO_BOOL enable, int32_t left, int32_t top,
                        int32_t width, int32_t height) {
  // In 64 bits, then kept within 32: a wrapped edge would turn a rectangle
  // far outside the picture into one inside it.
  auto edge = [](int64_t v) {
    return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v);
  };
  port.rcZoom.set({left, top, edge(int64_t{left} + width), edge(int64_t{top} + height)});
  port.bZoom = enable;
  return 1;
}

}  // namespace tavro

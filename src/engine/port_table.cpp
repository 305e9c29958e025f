// The table of the 64 ports, each set to its values at load, and the
// library's unload when the process ends.
#include "engine/play_port.h"

#include "engine/library_unload.h"
#include "engine/port_sleep.h"

namespace tavro {

namespace {

PlayPort g_ports[kMaxPorts];
LibraryValues g_library;

// Load and unload: the table above is constructed first (same file, earlier
// definition), so the load routine finds it built, and this object is
// destroyed before it, so unload still sees every port.
struct LibraryLifetime {
  LibraryLifetime() {
    for (uint32_t i = 0; i < kMaxPorts; ++i) g_ports[i].LoadDefaults(i);
  }
  ~LibraryLifetime() { UnloadLibrary(); }
} g_lifetime;

}  // namespace

void PlayPort::LoadDefaults(uint32_t port_number) {
  nPort = static_cast<int32_t>(port_number);
  bStop = 1;
  bSoundStop = 1;
  bTrickMode = 1;
  bSpeedCtrl = 1;
  nOpenMode = kOpenModeNone;
  nWidth = 352;
  nHeight = 288;
  // The renderer's settle after a release ends when the port is stopped.
  draw.SetSettleWait(
      [](void *self, uint32_t ms) { SleepUnlessStopped(*static_cast<PlayPort *>(self), ms); }, this);
}

PlayPort &Port(uint32_t port) { return g_ports[port]; }
PlayPort *PortTable() { return g_ports; }
LibraryValues &Library() { return g_library; }

}  // namespace tavro

#include "engine/play_port.h"

#include <algorithm>

namespace tavro {

namespace {

PlayPort g_ports[kMaxPorts];
LibraryValues g_library;

// Plain constant-initialised storage: hooks register from other files'
// static initialisers, in any order, and the table is never destroyed
// before the unload routine has used it.
struct HookEntry {
  PortUnloadHook hook;
  int order;
};
constexpr int kMaxHooks = 16;
HookEntry g_hooks[kMaxHooks];
int g_hook_count = 0;
std::atomic<bool> g_unloaded{false};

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
  nOpenMode = -1;
  nWidth = 352;
  nHeight = 288;
}

PlayPort &Port(uint32_t port) { return g_ports[port]; }
PlayPort *PortTable() { return g_ports; }
LibraryValues &Library() { return g_library; }

void RegisterPortUnloadHook(PortUnloadHook hook, int order) {
  if (!hook || g_hook_count >= kMaxHooks) return;
  g_hooks[g_hook_count++] = {hook, order};
  std::stable_sort(g_hooks, g_hooks + g_hook_count,
                   [](const HookEntry &a, const HookEntry &b) { return a.order < b.order; });
}

void UnloadLibrary() {
  if (g_unloaded.exchange(true)) return;
  for (uint32_t i = 0; i < kMaxPorts; ++i)
    for (int h = 0; h < g_hook_count; ++h) g_hooks[h].hook(g_ports[i], i);
}

}  // namespace tavro

#include "engine/library_unload.h"

#include <mutex>

#include "audio/sound.h"
#include "engine/play_port.h"
#include "engine/playback_control.h"
#include "platform/window.h"

namespace tavro {

namespace {

// Constant-initialised, with nothing to destroy: the unload routine runs
// among the static destructors.
constinit std::mutex g_unload_lock;

void ReleasePort(PlayPort &port) {
  std::lock_guard<std::recursive_mutex> control(port.control);
  {
    // ReleaseAll settles for 40 ms; a port whose renderer was never set up
    // has nothing to release and is not kept waiting.
    std::lock_guard<std::recursive_mutex> draw(port.drawLock);
    if (port.draw.HoldsAnything()) port.draw.ReleaseAll();
  }
  port.sound.Close();
  port.recorder.Stop();
}

}  // namespace

void UnloadLibrary() {
  std::lock_guard<std::mutex> lock(g_unload_lock);
  PlayPort *ports = PortTable();
  for (uint32_t i = 0; i < kMaxPorts; ++i) StopPlay(ports[i]);
  for (uint32_t i = 0; i < kMaxPorts; ++i) ReleasePort(ports[i]);
  ReleaseSharedSoundDevice();
  platform::CloseWindowConnection();
}

}  // namespace tavro

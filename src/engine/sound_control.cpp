#include "engine/sound_control.h"

#include <mutex>

#include "engine/export_waits.h"
#include "engine/play_port.h"
#include "engine/sound_thread.h"
#include "file/format.h"

namespace tavro {

namespace {

bool CarriesSound(const PlayPort &port) { return StreamCarriesSound(port.sysHead.get().nStreamType); }

// Starts the thread, held before its first block when the speed level is
// away from normal, so that it never queues sound at the wrong speed.
bool StartSound(PlayPort &port) {
  const bool hold = port.nSpeed.load() != 0 && port.bSoundSuspended.load() == 0;
  if (hold) HoldSound(port);
  if (StartSoundThread(port)) return true;
  if (hold) ReleaseSound(port);
  return false;
}

}  // namespace

TAVRO_BOOL PlayPortSound(PlayPort &port) {
  // One port at a time: a caller never holds two ports' control locks.
  if (!StopEverySound()) return 0;
  ControlLock lock(port);
  if (!lock) return Refuse(port, TAVRO_ERROR_THREAD_STOPPING);
  port.bSoundStop = 0;
  port.bTrickMode = 0;
  if (!CarriesSound(port)) return 1;
  if (!port.hSoundThread.running()) {
    port.audioHead.clear();
    if (!StartSound(port)) return 0;
    Library().nSyncPort = port.nPort.load();
  }
  return 1;
}

TAVRO_BOOL PlayPortSoundShare(PlayPort &port) {
  ControlLock lock(port);
  if (!lock) return Refuse(port, TAVRO_ERROR_THREAD_STOPPING);
  port.bSoundStop = 0;
  port.bTrickMode = 0;
  if (!CarriesSound(port)) return 1;
  if (!port.hSoundThread.running() && !StartSound(port)) return 0;
  Library().nSyncPort = port.nPort.load();
  return 1;
}

TAVRO_BOOL StopPortSound(PlayPort &port) {
  ControlLock lock(port);
  if (!lock || !EndSoundThread(port)) return Refuse(port, TAVRO_ERROR_THREAD_STOPPING);
  return 1;
}

TAVRO_BOOL StopEverySound() {
  TAVRO_BOOL all = 1;
  for (uint32_t i = 0; i < kMaxPorts; ++i)
    if (!StopPortSound(Port(i))) all = 0;
  return all;
}

}  // namespace tavro

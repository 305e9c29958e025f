#include "engine/sound_thread.h"

#include "engine/play_port.h"
#include "platform/kernel.h"

namespace tavro {

bool StartSoundThread(PlayPort &) { return false; }

void EndSoundThread(PlayPort &port) {
  if (port.bSoundSuspended.load() == 1 && port.hSoundThread.running()) {
    port.soundHold.Release();
    port.bSoundSuspended = 0;
  }
  port.bSoundStop = 1;
  port.soundHold.Wake();
  if (port.hSoundThread.running()) port.hSoundThread.wait(platform::kWaitForever);
}

}  // namespace tavro

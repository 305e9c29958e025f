#include "engine/clock_control.h"

#include "engine/play_port.h"
#include "engine/position_control.h"

namespace tavro {

TAVRO_BOOL SetPlayedClock(PlayPort &port, uint32_t second, uint32_t microsecond) {
  if (port.bOpened.load() != 1 || port.nOpenMode.load() != kOpenModeFile) return 0;
  if (microsecond >= 1000000) return 0;
  uint32_t index = 0;
  if (!port.mp4File.FrameAtClock(second, microsecond, &index)) return 0;
  return SetCurrentFrame(port, index);
}

TAVRO_BOOL GetPlayedClock(PlayPort &port, uint32_t *second, uint32_t *microsecond) {
  // As the other position getters: a port without a play thread has shown
  // nothing of the file or stream open now.
  if (!second || !microsecond || port.bOpened.load() != 1 || !port.hPlayThread.running()) return 0;
  const FrameHead shown = port.videoHead.get();
  if (shown.nStartCode != kFrameHeadStartCode) return 0;  // no picture yet
  *second = shown.nSecond;
  *microsecond = shown.nMicrosecond;
  return 1;
}

}  // namespace tavro

/*
 * Validates and stores the port's direction; setting it only changes the field, with no seek or
 * wait here.
 */
#include "engine/direction_control.h"

#include "engine/play_port.h"

namespace tavro {

TAVRO_BOOL SetPlayDirection(PlayPort &port, int32_t direction) {
  if (direction != 1 && direction != -1) return 0;
  // A refused call leaves the earlier direction in place.
  if (port.bOpened.load() != 1 || port.nOpenMode.load() != kOpenModeFile) return 0;
  port.nDirection = direction;
  return 1;
}

TAVRO_BOOL GetPlayDirection(PlayPort &port, int32_t *direction) {
  if (!direction) return 0;
  *direction = port.nDirection.load();
  return 1;
}

}  // namespace tavro

/*
 * Makes a display object for one call, turns its capabilities into flag bits and releases it.
 * Unreadable capabilities give 0, like a missing display. Blit and both shrinks without MMX give
 * 0x01 + 0x02 + 0x08 + 0x10 = 0x1B.
 */
#include "video/display_caps.h"

#include "platform/cpu.h"
#include "platform/display.h"

namespace tavro {

uint32_t DisplayCapsFlags() {
  platform::Display *display = platform::CreateDisplay();
  if (!display) return 0;
  platform::DisplayCaps caps;
  if (!platform::GetCaps(display, &caps)) {
    platform::Release(display);
    return 0;
  }
  uint32_t flags = 0x01;
  if (caps.blt) flags |= 0x02;
  if (caps.blt_fourcc) flags |= 0x04;
  if (caps.shrink_x) flags |= 0x08;
  if (caps.shrink_y) flags |= 0x10;
  if (caps.stretch_x) flags |= 0x20;
  if (caps.stretch_y) flags |= 0x40;
  if (platform::CpuHasMmx()) flags |= 0x80;
  platform::Release(display);
  return flags;
}

}  // namespace tavro

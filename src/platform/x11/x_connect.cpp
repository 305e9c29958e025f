/*
 * Opens X connections under one process-wide mutex, held until xcb_connect returns, whatever the
 * display.
 */
#include "platform/x11/x_connect.h"

#include <xcb/xcb.h>

#include <mutex>

namespace tavro::platform {

xcb_connection_t *ConnectToX(int *screen_number, const char *display) {
  static std::mutex connecting;
  std::lock_guard<std::mutex> lock(connecting);
  return xcb_connect(display, screen_number);
}

}  // namespace tavro::platform

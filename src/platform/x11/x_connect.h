// Opening an X connection from any thread. Connecting reads the
// authority file through a routine that keeps its file name in one static
// buffer, so connections are opened one at a time.
#pragma once

struct xcb_connection_t;

namespace tavro::platform {

// xcb_connect(display, screen_number), serialised with every other caller;
// a null display means $DISPLAY.
xcb_connection_t *ConnectToX(int *screen_number, const char *display = nullptr);

}  // namespace tavro::platform

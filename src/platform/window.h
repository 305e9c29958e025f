// Windows as the players see them: an X11 window id, the rectangle of its
// client area in root (screen) coordinates, and posting a message to it.
//
// A posted message is an X11 ClientMessage (format 32) of type
// TAVRO_MP4PLAY_MESSAGE sent to the window: data32[0] the message,
// data32[1] wParam, data32[2] lParam, 32 bits each.
//
// All calls go over one library-wide X connection, opened on first use from
// $DISPLAY and opened again after it broke (the server died or restarted).
// A destroyed window, no X server or a dead one make the calls fail; they
// never end the process. A server that stops answering makes them fail after
// a bounded wait (seconds) instead of hanging the caller.
#pragma once

#include <cstdint>

#include "tavro_mp4play.h"

namespace tavro::platform {

// The client area of the window in root coordinates. False when the window
// does not exist or no X server answers.
bool GetWindowRect(TAVRO_HWND window, TavroRect *rect);

// True when the window exists on the library's connection.
bool IsWindow(TAVRO_HWND window);

// Posts the message: true once the server has taken it for the window's
// owner; never waits for the owner to handle it.
bool PostWindowMessage(TAVRO_HWND window, uint32_t message, uint32_t wparam, uint32_t lparam);

// Closes the library-wide connection (the library's unload does, once no
// player is left to use it). A later call opens it again.
void CloseWindowConnection();

// Name of the ClientMessage type atom.
inline constexpr const char *kWindowMessageAtom = "TAVRO_MP4PLAY_MESSAGE";

}  // namespace tavro::platform

// Where a window is: its area in the coordinates of its own screen's root,
// and its depth. The window layer's rectangle and the renderer's clipping
// both come from this one query, so they agree on every screen.
//
// The question is asked in two steps so a caller can work while the answer
// travels. The origin is first asked against the root the caller expects
// (its connection's default screen): one round trip for nearly every
// window. A window of another screen has its origin asked again against its
// own root, which the geometry names.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>

#include "tavro_mp4play.h"

namespace tavro::platform {

struct WindowPlace {
  TavroRect root_rect{};  // the client area in its screen's root coordinates
  uint8_t depth = 0;
};

struct WindowPlaceQuery {
  xcb_window_t window = XCB_WINDOW_NONE;
  xcb_window_t expected_root = XCB_WINDOW_NONE;
  unsigned int geometry = 0;
  unsigned int origin = 0;
  bool sent = false;
};

// Sends the two questions (and flushes them).
WindowPlaceQuery AskWindowPlace(xcb_connection_t *connection, xcb_window_t window,
                                xcb_window_t expected_root);

// Waits (each answer at most timeout_ms) and fills *place. False when the
// window does not exist (*error, when given, receives the X error, which
// the caller frees), the connection broke or the server did not answer in
// time (*error stays null). Every reply of the query is taken or dropped.
bool AnswerWindowPlace(xcb_connection_t *connection, const WindowPlaceQuery &query,
                       uint32_t timeout_ms, WindowPlace *place,
                       xcb_generic_error_t **error = nullptr);

}  // namespace tavro::platform

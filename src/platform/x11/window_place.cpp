/*
 * Finds a window's rectangle and depth with two X requests sent in one flush. AskWindowPlace
 * records only their sequence numbers, and AnswerWindowPlace later collects the replies by them,
 * on the same connection.
 */
#include "platform/x11/window_place.h"

#include <xcb/xcbext.h>

#include <cstdlib>

#include "platform/x11/xcb_reply.h"

namespace tavro::platform {

WindowPlaceQuery AskWindowPlace(xcb_connection_t *connection, xcb_window_t window,
                                xcb_window_t expected_root) {
  WindowPlaceQuery q;
  q.window = window;
  q.expected_root = expected_root;
  q.geometry = xcb_get_geometry(connection, window).sequence;
  // The origin inside the border is the client area's corner.
  q.origin = xcb_translate_coordinates(connection, window, expected_root, 0, 0).sequence;
  q.sent = true;
  xcb_flush(connection);
  return q;
}

bool AnswerWindowPlace(xcb_connection_t *connection, const WindowPlaceQuery &query,
                       uint32_t timeout_ms, WindowPlace *place, xcb_generic_error_t **error) {
  if (error) *error = nullptr;
  if (!query.sent) return false;
  auto *geometry = static_cast<xcb_get_geometry_reply_t *>(
      WaitForXcbReply(connection, query.geometry, timeout_ms, error));
  if (!geometry) {
    // The second reply is still on its way; nobody will collect it, so XCB is told to throw it
    // away.
    xcb_discard_reply(connection, query.origin);
    return false;
  }
  const xcb_window_t root = geometry->root;
  WindowPlace found;
  found.depth = geometry->depth;
  // Right and bottom hold the plain size until the origin is known. A window 640 wide at x = 100
  // has right = 640 here and 100 + 640 = 740 at the end.
  found.root_rect.right = geometry->width;
  found.root_rect.bottom = geometry->height;
  std::free(geometry);

  unsigned int origin_request = query.origin;
  if (root != query.expected_root) {
    // Against another screen's root the answer is not a position at all.
    xcb_discard_reply(connection, origin_request);
    // This request is flushed by the wait below, which has its own full timeout.
    origin_request = xcb_translate_coordinates(connection, query.window, root, 0, 0).sequence;
  }
  auto *origin = static_cast<xcb_translate_coordinates_reply_t *>(
      WaitForXcbReply(connection, origin_request, timeout_ms, error));
  // The result is built in a local, so a failure here leaves *place untouched.
  if (!origin) return false;
  found.root_rect.left = origin->dst_x;
  found.root_rect.top = origin->dst_y;
  found.root_rect.right += origin->dst_x;
  found.root_rect.bottom += origin->dst_y;
  std::free(origin);
  *place = found;
  return true;
}

}  // namespace tavro::platform

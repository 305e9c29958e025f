/*
 * Bounds the wait for an X reply by alternating XCB's non-blocking check with poll on the socket.
 * CheckXcbRequest builds on it for requests that have no reply of their own.
 */
#include "platform/x11/xcb_reply.h"

#include <poll.h>
#include <xcb/xcbext.h>

#include <cerrno>
#include <cstdlib>

#include "platform/x11/deadline.h"

namespace tavro::platform {

void *WaitForXcbReply(xcb_connection_t *connection, unsigned int sequence, uint32_t timeout_ms,
                      xcb_generic_error_t **error) {
  if (error) *error = nullptr;
  if (xcb_flush(connection) <= 0) return nullptr;
  const Deadline deadline(timeout_ms);
  for (;;) {
    void *reply = nullptr;
    xcb_generic_error_t *e = nullptr;
    // Checked before poll, because the answer may already sit in XCB's own queue, where the socket
    // no longer shows it. An X error also counts as an answer and leaves reply null.
    if (xcb_poll_for_reply(connection, sequence, &reply, &e)) {
      if (error)
        *error = e;
      else
        std::free(e);
      return reply;
    }
    if (xcb_connection_has_error(connection)) return nullptr;
    const int left = deadline.ms_left();
    if (left == 0) {
      xcb_discard_reply(connection, sequence);
      return nullptr;
    }
    pollfd p{xcb_get_file_descriptor(connection), POLLIN, 0};
    // An interrupted poll goes round again with only the remaining time.
    if (poll(&p, 1, left) < 0 && errno != EINTR) {
      xcb_discard_reply(connection, sequence);
      return nullptr;
    }
  }
}

bool CheckXcbRequest(xcb_connection_t *connection, xcb_void_cookie_t cookie, uint32_t timeout_ms) {
  // The server handles a connection's requests in order, so this answer proves the earlier request
  // is done.
  xcb_get_input_focus_cookie_t sync = xcb_get_input_focus(connection);
  void *reply = WaitForXcbReply(connection, sync.sequence, timeout_ms);
  if (!reply) {
    // Unanswered: xcb_request_check would wait; let XCB drop the result.
    xcb_discard_reply(connection, cookie.sequence);
    return false;
  }
  std::free(reply);
  xcb_generic_error_t *error = xcb_request_check(connection, cookie);
  if (!error) return true;
  std::free(error);
  return false;
}

}  // namespace tavro::platform

// Bounded waits on an XCB connection. XCB's own reply calls wait as long as
// the server takes; a server that has stopped answering must not stop a
// player, so these give up after a timeout and drop the late reply.
//
// Only one thread at a time may wait on a given connection with these: the
// wait watches the socket, and another reader could take the bytes first.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>

namespace tavro::platform {

// The reply (malloc'd, the caller frees it) to request `sequence`, or null on
// an X error (stored in *error when error is not null; the caller frees it),
// a broken connection or the timeout. Flushes the connection first.
void *WaitForXcbReply(xcb_connection_t *connection, unsigned int sequence, uint32_t timeout_ms,
                      xcb_generic_error_t **error = nullptr);

// True when a request sent with a _checked call succeeded: a round trip
// behind it (bounded), then xcb_request_check, which no longer blocks.
bool CheckXcbRequest(xcb_connection_t *connection, xcb_void_cookie_t cookie, uint32_t timeout_ms);

}  // namespace tavro::platform

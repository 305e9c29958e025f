#include "platform/window.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/kernel.h"
#include "platform/x11/sigpipe_guard.h"
#include "platform/x11/window_place.h"
#include "platform/x11/x_connect.h"
#include "platform/x11/xcb_reply.h"

namespace tavro::platform {

namespace {

// A server answers in microseconds; these bounds only matter when it has
// stopped answering, and then every caller gives up instead of hanging.
constexpr uint32_t kReplyTimeoutMs = 2000;
constexpr uint32_t kTurnTimeoutMs = 2 * kReplyTimeoutMs;

// X resource ids use the low 29 bits.
constexpr uintptr_t kLargestResourceId = 0x1FFFFFFF;

// The library's one connection. Requests and the waits for their replies go
// one caller at a time (the bounded wait reads the socket itself); a round
// trip is tens of microseconds, so players hardly ever queue here.
struct WindowConnection {
  Semaphore turn{1, 1};
  xcb_connection_t *connection = nullptr;
  xcb_window_t root = XCB_WINDOW_NONE;  // of the connection's default screen
  xcb_atom_t message_atom = XCB_ATOM_NONE;
};

// One caller's turn on the connection; not had when the wait for it ran out.
class Turn {
 public:
  explicit Turn(WindowConnection &state) : state_(state), had_(state.turn.wait(kTurnTimeoutMs)) {}
  ~Turn() {
    if (had_) state_.turn.release();
  }
  Turn(const Turn &) = delete;
  Turn &operator=(const Turn &) = delete;
  bool had() const { return had_; }

 private:
  WindowConnection &state_;
  const bool had_;
};

// Made on first use in storage of the library's own and never destroyed:
// player threads may still ask at process exit, after the static
// destructors have run. It allocates nothing itself; what it holds is let
// go of by CloseWindowConnection, so a library unloaded with dlclose leaves
// nothing allocated behind.
WindowConnection &State() {
  alignas(WindowConnection) static unsigned char storage[sizeof(WindowConnection)];
  static WindowConnection *const state = new (storage) WindowConnection;
  return *state;
}

void Drop(WindowConnection &state) {
  if (state.connection) xcb_disconnect(state.connection);
  state.connection = nullptr;
  state.root = XCB_WINDOW_NONE;
  state.message_atom = XCB_ATOM_NONE;
}

xcb_window_t DefaultRoot(xcb_connection_t *connection, int screen_number) {
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  return it.rem ? it.data->root : xcb_window_t{XCB_WINDOW_NONE};
}

xcb_atom_t InternMessageAtom(xcb_connection_t *connection) {
  auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(kWindowMessageAtom)),
                                kWindowMessageAtom);
  auto *reply = static_cast<xcb_intern_atom_reply_t *>(
      WaitForXcbReply(connection, cookie.sequence, kReplyTimeoutMs));
  if (!reply) return XCB_ATOM_NONE;
  xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

// Opens the connection when there is none or the old one broke (the server
// went away or was restarted: atoms are the new server's, so they are
// fetched again). Caller has the turn.
xcb_connection_t *Connection(WindowConnection &state) {
  if (state.connection && !xcb_connection_has_error(state.connection)) return state.connection;
  Drop(state);
  int screen_number = 0;
  xcb_connection_t *connection = ConnectToX(&screen_number);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return nullptr;
  }
  xcb_atom_t atom = InternMessageAtom(connection);
  if (atom == XCB_ATOM_NONE) {
    xcb_disconnect(connection);
    return nullptr;
  }
  state.connection = connection;
  state.root = DefaultRoot(connection, screen_number);
  state.message_atom = atom;
  return connection;
}

bool PlausibleWindow(TAVRO_HWND window) { return window != 0 && window <= kLargestResourceId; }

bool WindowExists(xcb_connection_t *connection, xcb_window_t window) {
  auto cookie = xcb_get_window_attributes(connection, window);
  void *reply = WaitForXcbReply(connection, cookie.sequence, kReplyTimeoutMs);
  std::free(reply);
  return reply != nullptr;
}

}  // namespace

bool GetWindowRect(TAVRO_HWND window, TavroRect *rect) {
  if (!rect || !PlausibleWindow(window)) return false;
  WindowConnection &state = State();
  Turn turn(state);
  if (!turn.had()) return false;
  SigpipeGuard no_sigpipe;
  xcb_connection_t *connection = Connection(state);
  if (!connection) return false;

  WindowPlace place;
  if (!AnswerWindowPlace(connection,
                         AskWindowPlace(connection, static_cast<xcb_window_t>(window), state.root),
                         kReplyTimeoutMs, &place))
    return false;
  *rect = place.root_rect;
  return true;
}

bool IsWindow(TAVRO_HWND window) {
  if (!PlausibleWindow(window)) return false;
  WindowConnection &state = State();
  Turn turn(state);
  if (!turn.had()) return false;
  SigpipeGuard no_sigpipe;
  xcb_connection_t *connection = Connection(state);
  return connection && WindowExists(connection, static_cast<xcb_window_t>(window));
}

bool PostWindowMessage(TAVRO_HWND window, uint32_t message, uint32_t wparam, uint32_t lparam) {
  if (!PlausibleWindow(window)) return false;
  WindowConnection &state = State();
  Turn turn(state);
  if (!turn.had()) return false;
  SigpipeGuard no_sigpipe;
  xcb_connection_t *connection = Connection(state);
  if (!connection) return false;

  // The wire event is always 32 bytes, whatever the struct's padding.
  char wire[32] = {};
  auto *event = reinterpret_cast<xcb_client_message_event_t *>(wire);
  static_assert(sizeof(xcb_client_message_event_t) == sizeof wire);
  event->response_type = XCB_CLIENT_MESSAGE;
  event->format = 32;
  event->window = static_cast<xcb_window_t>(window);
  event->type = state.message_atom;
  event->data.data32[0] = message;
  event->data.data32[1] = wparam;
  event->data.data32[2] = lparam;

  // An empty event mask sends it to the client that made the window, which
  // is the one waiting for it.
  auto cookie = xcb_send_event_checked(connection, 0, event->window, XCB_EVENT_MASK_NO_EVENT, wire);
  return CheckXcbRequest(connection, cookie, kReplyTimeoutMs);
}

void CloseWindowConnection() {
  WindowConnection &state = State();
  Turn turn(state);
  if (turn.had()) Drop(state);
}

}  // namespace tavro::platform

// The test's own X client: makes, maps, moves and destroys windows and
// receives what the library sends to them, on a connection of its own.
//
// Every call that changes a window waits for the server's notice of the
// change (MapNotify, ConfigureNotify, DestroyNotify), so when it returns
// any other client sees the change. Waits are bounded; events that arrive
// while waiting for another kind are kept for the next wait.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace tavro::test {

inline constexpr int kDefaultEventWaitMs = 10000;

struct ReceivedClientMessage {
  uint32_t window = 0;
  uint32_t type = 0;  // atom
  uint8_t format = 0;
  uint32_t data32[5] = {};
};

class TestXClient {
 public:
  // Connects to the given display, or $DISPLAY when empty.
  explicit TestXClient(const std::string &display = "");
  ~TestXClient();
  TestXClient(const TestXClient &) = delete;
  TestXClient &operator=(const TestXClient &) = delete;

  bool connected() const;
  uint32_t root() const { return root_; }
  int depth() const { return depth_; }  // of the root window: 24, or 16 (5-6-5)
  xcb_connection_t *connection() const { return conn_; }

  uint32_t Atom(const std::string &name);

  // An InputOutput window with a solid background (0xRRGGBB), mapped; 0 on
  // failure.
  // parent 0 means the root window.
  uint32_t CreateWindow(int x, int y, int width, int height, uint32_t parent = 0,
                        uint32_t background = 0x000000);
  bool MoveWindow(uint32_t window, int x, int y);
  bool ResizeWindow(uint32_t window, int width, int height);
  bool DestroyWindow(uint32_t window);

  // The next ClientMessage sent to window (any window when 0), or nothing
  // once timeout_ms has passed.
  std::optional<ReceivedClientMessage> WaitClientMessage(uint32_t window = 0,
                                                         int timeout_ms = kDefaultEventWaitMs);

  // True when no ClientMessage for window arrives within wait_ms: for checking
  // that something was NOT sent (the wait is a bound, not a measurement).
  bool NoClientMessage(uint32_t window, int wait_ms);

  // The window's pixels as 32-bit words 0x00RRGGBB (16-bit pixels widened
  // to 8 bits a channel), row by row; empty on failure. Needs the window mapped and unobscured.
  std::vector<uint32_t> ReadPixels(uint32_t window, int x, int y, int width, int height);

  // A round trip: every request sent before it has been handled.
  bool Sync();

 private:
  struct Geometry {
    int x, y, width, height;
  };
  std::optional<Geometry> GeometryOf(uint32_t window);

  // Events are kept as the library's malloc'd blocks (xcb_generic_event_t).
  using EventPtr = std::unique_ptr<void, void (*)(void *)>;
  EventPtr WaitEvent(const std::function<bool(const void *)> &match, int timeout_ms);

  xcb_connection_t *conn_ = nullptr;
  uint32_t root_ = 0;
  int depth_ = 0;
  std::deque<EventPtr> kept_;
};

}  // namespace tavro::test

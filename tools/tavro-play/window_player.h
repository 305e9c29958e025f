// Playing in X11 windows: one top-level window holding a grid of child
// windows, one port each, with the keys and the mouse of the player, the
// end-of-file messages of the ports, and the on-screen display.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "options.h"
#include "port_view.h"
#include "stream_feeder.h"

struct xcb_connection_t;

namespace tavro::play {

class WindowPlayer {
 public:
  WindowPlayer(const Options &options, std::vector<std::unique_ptr<PortView>> &views,
               StreamFeeder *feeder);
  ~WindowPlayer();
  WindowPlayer(const WindowPlayer &) = delete;
  WindowPlayer &operator=(const WindowPlayer &) = delete;

  // Connects to $DISPLAY; false with error set when there is no X server.
  bool Connect(std::string &error);

  // Creates the windows, plays every port and handles input until the end
  // or a quit; stops the ports before it returns the exit status.
  int Run();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavro::play

// What the player paints over the video (the on-screen display) and what it
// takes from every picture shown (snapshots). Both are registered per port
// and run on the port's play thread.
#pragma once

#include "port_view.h"
#include "tavro_mp4play.h"

namespace tavro::play {

// Registers the on-screen display and the snapshot taker on the view's port.
void AttachOverlay(PortView &view);

// The text of the display's two lines, as painted: the recorder's clock of
// the current picture, then the played time, speed level and state.
void OverlayLines(const PortView &view, std::string &clock_line, std::string &state_line);

}  // namespace tavro::play

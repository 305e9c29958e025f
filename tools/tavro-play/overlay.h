// What the player takes from every picture shown (snapshots, the count of
// pictures shown) and paints on the picture itself (the zoom region being
// dragged, the selected cell's frame), registered per port and run on the
// port's play thread; and the text of the on-screen display, which the
// main thread paints over the picture at the window's resolution.
#pragma once

#include <string>
#include <vector>

#include "port_view.h"
#include "tavro_mp4play.h"

namespace tavro::play {

// What the on-screen display shows; o cycles through them.
enum class OsdMode { Full, ClockOnly, Off };

// Registers the draw hook and the snapshot taker on the view's port.
void AttachOverlay(PortView &view);

// The display's lines: the file name (with titles), the recorder's clock of
// the current picture, then the played time and total, speed and state, and
// a message the player shows for a while.
std::vector<std::string> OverlayLines(const PortView &view, OsdMode mode, bool titles,
                                      int64_t now_ns);

// "x2", "x1/2" ... for a speed level, on the recording's stream type.
std::string SpeedText(int32_t level, uint32_t stream_type);

// The keys, for the help overlay.
std::vector<std::string> HelpLines();

}  // namespace tavro::play

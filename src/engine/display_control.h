// The display settings that act on the port record: the window and sound
// buffer of every port at once, and a port's zoom and region window. Each
// returns the export's result.
#pragma once

#include <cstdint>

#include "tavro_mp4play.h"

namespace tavro {

struct PlayPort;

// Gives every port the window and a sound buffer made for it (the first one
// made also sets up the shared sound device). No renderer is made here:
// Play sets that up for the port's own window. Always 1.
TAVRO_BOOL InitEveryPortDisplay(TAVRO_HWND window);

// Releases every port's renderer and sound buffer and ends its stream
// recording; the window handles stay. A port that is still playing keeps
// its renderer: its play thread is drawing with it. 1, or 0 when called
// from a callback whose thread is being stopped (engine/export_waits.h).
TAVRO_BOOL ReleaseEveryPortDisplay();

// Shows the rectangle `source` of the picture: region 0 within the port's
// own window, region 1 in `window` instead. Off (enable 0) shows the whole
// picture in the port's window again. 0 for a region above 1.
TAVRO_BOOL SetDisplayRegion(PlayPort &port, uint32_t region, const TavroRect &source,
                            TAVRO_HWND window, TAVRO_BOOL enable);

// Zooms into the rectangle at (left, top) of the given size, in picture
// pixels. Always 1.
TAVRO_BOOL SetLocalZoom(PlayPort &port, TAVRO_BOOL enable, int32_t left, int32_t top,
                        int32_t width, int32_t height);

}  // namespace tavro

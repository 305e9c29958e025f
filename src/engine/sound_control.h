// Starting and ending the ports' sound: exclusive (one port's sound alone)
// or shared (beside the other ports'). Each returns the export's result.
#pragma once

#include "tavro_mp4play.h"

namespace tavro {

struct PlayPort;

// Ends every port's sound thread, then starts this port's when its header
// announces sound; held at once when the speed level is not 0. 1 also when
// nothing was started because the port carries no sound; 0 only when the
// thread could not be created.
TAVRO_BOOL PlayPortSound(PlayPort &port);
// Starts this port's sound thread, if none runs, beside the other ports'.
TAVRO_BOOL PlayPortSoundShare(PlayPort &port);
// Ends this port's sound thread; 1 (0 only from a callback whose thread is
// being stopped: engine/export_waits.h).
TAVRO_BOOL StopPortSound(PlayPort &port);
// Ends the sound thread of every port; 1, or 0 as above.
TAVRO_BOOL StopEverySound();

}  // namespace tavro

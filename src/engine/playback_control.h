// Playback control of one port: opening and closing a recording, starting
// and stopping the play thread, pause, speed levels, steps, fast backward.
// None of these plays anything itself: they set the port's fields, start or
// end its threads and hold or release its sound thread; the play thread acts
// on the fields at its next pass. Each returns the export's result.
#pragma once

#include <cstdint>

#include "engine/play_requests.h"
#include "tavro_mp4play.h"

namespace tavro {

struct PlayPort;

TAVRO_BOOL OpenPortFile(PlayPort &port, const char *name);
TAVRO_BOOL ClosePortFile(PlayPort &port);
TAVRO_BOOL StartPlay(PlayPort &port, TAVRO_HWND window);
// Ends the play and sound threads (waiting for both), drops the requests
// the play thread left unserved, rewinds a recording, clears decode-callback
// mode, speed level and fast backward. 1; from a callback, 0 as
// engine/export_waits.h says.
TAVRO_BOOL StopPlay(PlayPort &port);
TAVRO_BOOL SetPause(PlayPort &port, TAVRO_BOOL pause);
TAVRO_BOOL SpeedUp(PlayPort &port);
TAVRO_BOOL SlowDown(PlayPort &port);
TAVRO_BOOL SetSpeedLevel(PlayPort &port, int32_t level);
TAVRO_BOOL RequestStep(PlayPort &port);
TAVRO_BOOL RequestStepBack(PlayPort &port);
TAVRO_BOOL StartFastBack(PlayPort &port, TAVRO_HWND window, TAVRO_BOOL quick,
                         TavroFastBackEndCallBack end);

// g_nSyncPort for a port whose play thread has just been started: the
// lowest-numbered port carrying video and audio whose sound thread runs,
// else the port itself.
void ChooseSyncPort(PlayPort &port);

}  // namespace tavro

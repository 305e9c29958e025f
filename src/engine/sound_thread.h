// The port's sound thread: takes audio frames from the recording or the
// stream, decodes them and queues the sound, or hands it to the decode
// callbacks.
#pragma once

namespace tavro {

struct PlayPort;

// Starts the port's sound thread; false when none could be started.
bool StartSoundThread(PlayPort &port);

// The hold on the sound thread and bSoundSuspended, which records it,
// always change together. Each does nothing when already in that state.
void HoldSound(PlayPort &port);
void ReleaseSound(PlayPort &port);

// Ends the port's sound thread, if any: releases a hold, sets bSoundStop and
// waits for the thread (not when called on it: it ends after the callback
// that called). bSoundStop is 1 afterwards in every case. False only when a
// port thread calling it gave up the wait (engine/export_waits.h).
bool EndSoundThread(PlayPort &port);

}  // namespace tavro

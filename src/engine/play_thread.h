// The port's play thread: it owns the port's video path for one run, from
// Play (or FastBack) until Stop.
#pragma once

namespace tavro {

struct PlayPort;

// Starts the play thread; false when no thread could be started.
bool StartPlayThread(PlayPort &port);

// The thread procedure: set up, one pass after another until bStop, tear
// down.
void PlayThreadProc(PlayPort &port);

}  // namespace tavro

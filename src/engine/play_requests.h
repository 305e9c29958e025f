// The requests a caller posts to a running play thread (step, step back,
// go to frame, go to time), and the rule that ties them to Stop.
//
// A request belongs to the play thread that the export saw running. Once
// that thread has ended, Stop drops what it left unserved and, in the same
// step under the port's request lock, ends the thread's term. A request is
// posted only under that lock and only while the term in which the export
// saw the thread still runs; one whose term has ended meanwhile (an export
// that saw the thread, then waited for an earlier request to be served
// while Stop ran) is refused with 0. An export that looks after the term
// ended finds no thread. So after Stop returns no request is pending,
// whatever other threads do.
#pragma once

#include <cstdint>

#include "engine/play_port.h"

namespace tavro {

// A go-to export waits at most this many times this long for a pending
// request to be served before it gives up.
inline constexpr int kRequestWaitChecks = 10;
inline constexpr uint32_t kRequestWaitMs = 4;

// True while any of the four requests is pending.
bool RequestPending(const PlayPort &port);

// Waits, 4 ms at a time and at most kRequestWaitChecks times, until no
// request is pending. False when one still is.
bool WaitForNoRequest(PlayPort &port);

// Posts the request `flag` to the running play thread, `target` (if any)
// set to `value` first so that the thread which sees the flag sees the
// target. With a request pending it waits for it to be served, up to
// `wait_checks` times kRequestWaitMs. 0 when no play thread runs, its term
// ended meanwhile, or a request is still pending.
TAVRO_BOOL PostRequest(PlayPort &port, Word &flag, UWord *target, uint32_t value,
                       int wait_checks);

// Drops the requests the ended play thread left and ends its term; call
// once the thread has ended.
void EndRequests(PlayPort &port);

}  // namespace tavro

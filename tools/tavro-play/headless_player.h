// Playing without a window: every port decodes into the decode callback,
// which counts the pictures and writes a snapshot every so often; a
// progress line on a terminal, and a summary at the end.
#pragma once

#include <memory>
#include <vector>

#include "options.h"
#include "port_view.h"
#include "stream_feeder.h"

namespace tavro::play {

// Plays the opened ports (and the feeder's stream, when given) to their end
// or until --quit-after; returns the exit status.
int PlayHeadless(const Options &options, std::vector<std::unique_ptr<PortView>> &views,
                 StreamFeeder *feeder);

}  // namespace tavro::play

// Error texts for the encoding layer: what failed, and the media library's
// own words for why.
#pragma once

#include <string>

namespace tavro::platform {

std::string AvError(const std::string &what, int err);

// The media library tells only of errors from here on, not of its progress
// (for tools whose output is read by people and scripts).
void QuietMediaLibraryLog();

}  // namespace tavro::platform

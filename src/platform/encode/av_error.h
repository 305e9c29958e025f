// Error texts for the encoding layer: what failed, and the media library's
// own words for why.
#pragma once

#include <string>

namespace tavro::platform {

std::string AvError(const std::string &what, int err);

}  // namespace tavro::platform

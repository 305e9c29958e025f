// Kept alone in its file: a test build links a replacement of it instead,
// for a display without YV12 surfaces, which no display here is.
#include "platform/display.h"

namespace tavro::platform {

bool DisplayOffersYV12() { return true; }

}  // namespace tavro::platform

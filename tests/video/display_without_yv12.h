// The test build's display policy on YV12 surfaces (display_without_yv12.cpp
// replaces the test build's default, which always offers them): a test can
// switch to a display that refuses every YV12 surface, which no display here
// does.
#pragma once

namespace tavro::test {

// True from the start; while false, every YV12 surface is refused.
void SetDisplayOffersYV12(bool offers);

}  // namespace tavro::test

// The display capability flags: what the display can do for a renderer,
// asked of a display object made for the question.
#pragma once

#include <cstdint>

namespace tavro {

// Bit 0 the display is there, then blit (0x02), blit with colour conversion
// (0x04), shrinking in x and y (0x08, 0x10), stretching in x and y (0x20,
// 0x40) and the processor's MMX (0x80). 0 when no display can be made.
uint32_t DisplayCapsFlags();

}  // namespace tavro

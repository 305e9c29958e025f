// Exports the player uses that a library of this version may not define yet
// (the sound section is still being filled in). They are bound weakly: with
// such a library the program still starts, the function's address is null,
// and the player plays without sound instead of failing to load.
#pragma once

#include "tavro_mp4play.h"

#pragma weak TAVRO_MP4Play_PlaySound
#pragma weak TAVRO_MP4Play_StopSound

namespace tavro::play {

// Whether the library defines the export.
template <typename F>
bool Defined(F *function) {
  return function != nullptr;
}

}  // namespace tavro::play

// Exports the player uses that a library of this version may not define yet
// (the position and sound sections are still being filled in). They are
// bound weakly: with an older library the program still starts, the
// function's address is null, and the player does without it (no seeking,
// no time on the display, no sound) instead of failing to load.
#pragma once

#include "tavro_mp4play.h"

#pragma weak TAVRO_MP4Play_GetFileTotalFrames
#pragma weak TAVRO_MP4Play_GetFileTime
#pragma weak TAVRO_MP4Play_GetPlayedTimeEx
#pragma weak TAVRO_MP4Play_GetPlayedOSDTime
#pragma weak TAVRO_MP4Play_GetCurrentFrameNum
#pragma weak TAVRO_MP4Play_SetPlayedTimeEx
#pragma weak TAVRO_MP4Play_SetCurrentFrameNum
#pragma weak TAVRO_MP4Play_GetKeyFramePos
#pragma weak TAVRO_MP4Play_GetNextKeyFramePos
#pragma weak TAVRO_MP4Play_PlaySound
#pragma weak TAVRO_MP4Play_StopSound

namespace tavro::play {

// Whether the library defines the export.
template <typename F>
bool Defined(F *function) {
  return function != nullptr;
}

}  // namespace tavro::play

// How the play loops put one picture on the screen through the port's
// renderer:
//
//   Presentation p;
//   if (BeginPresentation(port, &p)) {        // target window, lock
//     ... decode into p.memory (pitch draw.m_nPitch, layout draw.m_nPicType)
//     CallDisplayCallBack(port, p);
//     FinishPresentation(port, p);            // unlock, window rectangle, show
//   }
//
// The pause refresh does the same without writing a picture: the surface
// still holds the last one.
#pragma once

#include <cstdint>
#include <mutex>

#include "tavro_mp4play.h"

namespace tavro {

struct PlayPort;

struct Presentation {
  TAVRO_HWND target = 0;  // the region window when one is chosen, else the port's
  uint8_t *memory = nullptr;
  // The port's renderer lock, held from a successful lock of the surface
  // until the presentation ends (FinishPresentation or this object's end).
  std::unique_lock<std::recursive_mutex> hold;
};

// Chooses the target window and locks the picture surface at the port's
// picture size, holding the port's renderer lock. False when the lock fails
// (the caller retries or skips); the renderer lock is then not held.
bool BeginPresentation(PlayPort &port, Presentation *p);

// The display callback, if registered, with the locked picture.
void CallDisplayCallBack(PlayPort &port, const Presentation &p);

// Unlocks and shows the picture over the whole target window, zoomed when
// bZoom is set. The renderer's result.
int32_t FinishPresentation(PlayPort &port, Presentation &p);

// Bytes of the locked picture handed to the display callback.
int32_t PictureBytes(int32_t pitch, int32_t height, int32_t pic_type);

}  // namespace tavro

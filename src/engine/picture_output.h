// What the loops do with a frame once it is taken: decode it for the
// decode callbacks, decode it only (to keep the decoder's reference
// pictures), or decode it into the renderer's surface and show it.
#pragma once

#include <cstdint>

#include "file/format.h"

namespace tavro {

struct PlayPort;
struct PlayBuffers;

// Decode-callback mode: decodes the frame in buffers.frame into the picture
// buffer (tight YV12 at the port's picture size) and calls the plain decode
// callback (type 4), then the extended one (type 3), each if registered.
// head gives the time stamp.
void DeliverToDecodeCallbacks(PlayPort &port, PlayBuffers &buffers, const FrameHead &head);

// The same with a picture decoded before (tight YV12 at the port's picture
// size), copied into the picture buffer first.
void DeliverPictureToDecodeCallbacks(PlayPort &port, PlayBuffers &buffers, const FrameHead &head,
                                     const uint8_t *picture);

// Feeds the frame to the decoder without writing a picture anywhere.
void DecodeOnly(PlayPort &port, PlayBuffers &buffers, const FrameHead &head);

// The presentation step: locks the surface of the target window, decodes
// the frame into it, calls the display callback, unlocks and shows. False
// when the surface could not be locked: nothing was decoded or shown.
bool DecodeAndShow(PlayPort &port, PlayBuffers &buffers, const FrameHead &head);

// The same with a picture decoded before: tight YV12 (Y, V, U) at the
// port's picture size, written into the surface as a decode would write it.
bool ShowDecodedPicture(PlayPort &port, const uint8_t *picture);

// Shows the picture the surface already holds again (pause refresh).
bool ShowAgain(PlayPort &port);

}  // namespace tavro

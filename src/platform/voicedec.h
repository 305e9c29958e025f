// The voice decoder: one frame of a recorder's compressed speech in, 320
// samples of 16-bit mono PCM at 8000 Hz out, with whatever must carry from
// frame to frame kept in a caller's 1,024-byte state area.
//
// The state area is the caller's, all zero before its first reset (which
// decodes to silence). A reset replaces what the area held; a state that was
// reset must be released with VOICE_DecRelease before the area goes away.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/voice_codecs.h"

namespace tavro::platform {

inline constexpr size_t kVoiceStateBytes = 1024;
inline constexpr int kVoiceFrameHeaderBytes = 4;   // the frame header in front of the payload
// The codec numbers (kVoice*), the frame's samples and the largest payload
// are the codecs' (voice_codecs.h).

// Sets the state up for a codec. 0, or -1 for an unknown codec number or
// no memory, leaving a state that decodes to silence.
int32_t VOICE_DecReset(void *state, int32_t codec);

// frame: the 4-byte frame header (not read), then the payload. *length on
// entry is the payload's length in bytes (at most 640 are read); on return
// it is the PCM length, 640 bytes. Always writes 320 samples: a short
// payload leaves silence behind what it held, and a payload the codec
// refuses (a DVI4 step index above 88) gives silence and -1. Otherwise the
// number of samples decoded from the payload.
int32_t VOICE_DecodeFrame(void *state, const uint8_t *frame, int16_t *pcm, int16_t *length);

// Frees what a reset allocated; the state then decodes to silence.
void VOICE_DecRelease(void *state);

}  // namespace tavro::platform

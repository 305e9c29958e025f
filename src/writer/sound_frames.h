// The sound of a recording's audio frames as 16-bit PCM, for the exports.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/audio_decoder.h"
#include "writer/recording_scanner.h"

namespace tavro::writer {

// PCM as it is, the voice codings decoded. False for a frame that gives
// none. The decoder keeps a coding's state from frame to frame.
bool DecodeSound(const ScannedFrame &f, CAudioDecoder &decoder, std::vector<uint8_t> &pcm);

}  // namespace tavro::writer

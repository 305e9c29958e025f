#include "writer/test_tone.h"

#include <cmath>
#include <numbers>

#include "writer/audio_encoder.h"

namespace tavro::writer {

void DrawTestTone(uint64_t first_sample, std::span<int16_t> out, double hz, int amplitude) {
  for (size_t i = 0; i < out.size(); ++i) {
    const uint64_t n = first_sample + i;
    // The phase is reduced to one period before the sine, so it stays exact
    // however long the recording.
    const double cycles = std::fmod(static_cast<double>(n) * hz / kAudioSampleRate, 1.0);
    out[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * std::numbers::pi * cycles)));
  }
}

}  // namespace tavro::writer

// The synthetic sound: a sine tone whose phase runs on from frame to frame.
#pragma once

#include <cstdint>
#include <span>

namespace tavro::writer {

inline constexpr double kToneHz = 440.0;
inline constexpr int kToneAmplitude = 8000;

// Fills out with the tone's samples from sample number first_sample on
// (8000 samples a second).
void DrawTestTone(uint64_t first_sample, std::span<int16_t> out, double hz = kToneHz,
                  int amplitude = kToneAmplitude);

}  // namespace tavro::writer

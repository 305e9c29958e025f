// The mixer's arithmetic: a buffer's volume becomes a fixed-point gain once
// per change (1.0 is 65536), each buffer adds sample × gain into a 64-bit
// sum, and the sum is rounded once and clipped to 16 bits.
#pragma once

#include <cstdint>

namespace tavro::platform {

// A buffer's volume range, hundredths of a decibel; the minimum is silence.
inline constexpr int32_t kSoundVolumeMin = -10000;
inline constexpr int32_t kSoundVolumeMax = 0;

inline constexpr int32_t kUnityGain = 65536;

// lrint(65536 · 10^(v/2000)) for v in hundredths of a decibel; 0 (the
// buffer is skipped) at the minimum volume.
int32_t SoundGain(int32_t hundredths_db);

void MixAdd(int64_t *sum, const int16_t *samples, uint32_t count, int32_t gain);
void MixResolve(int16_t *out, const int64_t *sum, uint32_t count);

}  // namespace tavro::platform

/*
 * Scales samples by a volume-derived gain and accumulates them in wide sums, so loud overlaps are
 * clipped only in the final pass.
 */
#include "platform/sound_device/sound_mix.h"

#include <cmath>

namespace tavro::platform {

int32_t SoundGain(int32_t hundredths_db) {
  // Without this case -10000 would round 0.655 up to gain 1, and the buffer would still be mixed.
  if (hundredths_db <= kSoundVolumeMin) return 0;
  if (hundredths_db >= kSoundVolumeMax) return kUnityGain;
  return static_cast<int32_t>(std::lrint(65536.0 * std::pow(10.0, hundredths_db / 2000.0)));
}

void MixAdd(int64_t *sum, const int16_t *samples, uint32_t count, int32_t gain) {
  for (uint32_t i = 0; i < count; ++i) sum[i] += static_cast<int64_t>(samples[i]) * gain;
}

void MixResolve(int16_t *out, const int64_t *sum, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    // Ties go up for negatives too: -98304 (-1.5) gives -1.
    int64_t v = (sum[i] + kUnityGain / 2) >> 16;  // round half up, once
    if (v > INT16_MAX) v = INT16_MAX;
    if (v < INT16_MIN) v = INT16_MIN;
    out[i] = static_cast<int16_t>(v);
  }
}

}  // namespace tavro::platform

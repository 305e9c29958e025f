// The operations a sound output offers the device. An output owns a thread
// (its own or the audio system's) that calls `pull` once a period for
// kSoundPeriodFrames frames, or for whatever the audio system asks.
#pragma once

#include <atomic>
#include <cstdint>

namespace tavro::platform {

// The format every output runs at: 8000 Hz mono 16-bit, pulled a period of
// 256 frames at a time.
inline constexpr uint32_t kSoundRate = 8000;
inline constexpr uint32_t kSoundPeriodFrames = 256;

struct SoundOutput;

struct SoundOutputDriver {
  const char *name;
  // Starts pulling; false (and nothing left open) when the output is not
  // available.
  bool (*init)(SoundOutput *out);
  // Stops pulling and frees the output's state. Must not be called with
  // the device's mixing lock held (it waits for the pulling thread).
  void (*uninit)(SoundOutput *out);
  // True once the output has stopped for good (its host shut it down, or
  // the device went away). Null for an output that cannot be lost.
  bool (*lost)(SoundOutput *out);
  // For a lost output: true once uninit can run without getting in the way
  // of whoever else is tearing it down.
  bool (*settled)(SoundOutput *out);
  // Frees what the output's system keeps for the calling thread (error
  // texts and the like). Called by a thread of the device's own as it
  // ends, never by a host's thread. Null when nothing is kept.
  void (*thread_done)();
};

struct SoundOutput {
  const SoundOutputDriver *driver = nullptr;
  void *priv = nullptr;  // the driver's own state, set by init
  void (*pull)(SoundOutput *out, int16_t *samples, uint32_t frames) = nullptr;
  void *mixer = nullptr;
  // A retired output still pulling (until it is closed) gets silence and
  // moves no cursor.
  std::atomic<bool> retired{false};
};

extern const SoundOutputDriver kSoundOutputSdl;
extern const SoundOutputDriver kSoundOutputSilent;

}  // namespace tavro::platform

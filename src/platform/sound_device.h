// Sound output: a device that mixes every playing buffer of the process,
// and looping buffers with a play cursor, notification positions, locked
// regions and a volume in hundredths of a decibel.
//
// The device pulls 256 frames of 8000 Hz mono 16-bit sound at a time from
// its output (the system's audio device, or a clocked silent one when none
// opens), mixes each playing buffer at its gain, advances each buffer's
// play cursor by what was mixed and signals the event of every
// notification position the cursor crossed. A buffer's cursor therefore
// moves at the real sample rate whichever output is in use.
//
// Results are 0 for success and a negative code for failure.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/kernel.h"
#include "platform/sound_device/sound_mix.h"
#include "platform/sound_device/sound_output.h"

namespace tavro::platform {

inline constexpr int32_t kSoundOk = 0;
inline constexpr int32_t kSoundErrBufferLost = static_cast<int32_t>(0x88780096u);
inline constexpr int32_t kSoundErrInvalidParam = -2;
inline constexpr int32_t kSoundErrInvalidCall = -3;
inline constexpr int32_t kSoundErrControlUnavail = -4;
inline constexpr int32_t kSoundErrBadFormat = -5;
inline constexpr int32_t kSoundErrNoDevice = -6;
inline constexpr int32_t kSoundErrOutOfMemory = -7;

// Buffer capabilities.
inline constexpr uint32_t kSoundCapsCtrlFrequency = 0x00020;
inline constexpr uint32_t kSoundCapsCtrlVolume = 0x00080;
inline constexpr uint32_t kSoundCapsCtrlPositionNotify = 0x00100;
inline constexpr uint32_t kSoundCapsGlobalFocus = 0x08000;
inline constexpr uint32_t kSoundCapsGetCurrentPosition2 = 0x10000;
inline constexpr uint32_t kSoundCapsLocDefer = 0x40000;

// Play flags.
inline constexpr uint32_t kSoundPlayLooping = 0x1;
inline constexpr uint32_t kSoundPlayLocSoftware = 0x4;

// Cooperative levels.
inline constexpr uint32_t kSoundLevelNormal = 1;
inline constexpr uint32_t kSoundLevelPriority = 2;
inline constexpr uint32_t kSoundLevelExclusive = 3;

// The volume range, kSoundVolumeMin to kSoundVolumeMax, is the mixer's
// (sound_device/sound_mix.h).

// A notification at this offset fires when the buffer stops.
inline constexpr uint32_t kSoundNotifyOnStop = 0xFFFFFFFFu;

// The device's fixed output format, kSoundRate and kSoundPeriodFrames, is
// its outputs' (sound_device/sound_output.h).

inline constexpr uint16_t kWaveFormatPcm = 1;

#pragma pack(push, 1)
struct WaveFormat {
  uint16_t wFormatTag;
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WaveFormat) == 18);

struct SoundBufferDesc {
  uint32_t flags = 0;
  uint32_t bufferBytes = 0;
  const WaveFormat *format = nullptr;
};

struct SoundNotifyPosition {
  uint32_t offset;  // byte offset, or kSoundNotifyOnStop
  Event *event;     // must outlive the buffer's use of it
};

struct SoundCore;

class SoundBuffer {
 public:
  // Replaces the notification positions; only while stopped.
  int32_t SetNotificationPositions(uint32_t count, const SoundNotifyPosition *positions);
  int32_t Play(uint32_t flags);
  int32_t Stop();
  // Play cursor (next byte to be mixed) and write cursor (first byte that
  // is safe to write, one output period ahead); either may be null.
  int32_t GetCurrentPosition(uint32_t *play, uint32_t *write);
  // Locks `bytes` from `offset`, wrapping at the end: the first region runs
  // to the end of the buffer at most, the second (null when not needed)
  // starts at 0. The regions hold the buffer's current bytes; what the
  // caller writes there reaches the buffer at Unlock. One lock at a time.
  int32_t Lock(uint32_t offset, uint32_t bytes, void **region1, uint32_t *bytes1, void **region2,
               uint32_t *bytes2, uint32_t flags);
  int32_t Unlock(void *region1, uint32_t bytes1, void *region2, uint32_t bytes2);
  int32_t SetVolume(int32_t hundredths_db);
  int32_t GetVolume(int32_t *hundredths_db);
  // After Lock answered kSoundErrBufferLost: makes the buffer usable
  // again, keeping its data, cursor and playing state. (The device itself
  // goes over to the silent output when its output is lost, and back to
  // the system's output once that can be opened safely again.)
  int32_t Restore();
  // Stops the buffer and frees it; the pointer is invalid afterwards.
  void Release();

  struct Impl;

 private:
  friend class SoundDevice;
  explicit SoundBuffer(std::unique_ptr<Impl> impl);
  ~SoundBuffer();
  std::unique_ptr<Impl> impl_;
};

class SoundDevice {
 public:
  // The system's audio output, or the clocked silent output when no audio
  // device opens. Never null.
  static SoundDevice *Create();
  // A device without an output: Render pulls its sound on the caller's
  // thread (benchmarks, offline rendering).
  static SoundDevice *CreateOffline();

  int32_t SetCooperativeLevel(uintptr_t window, uint32_t level);
  int32_t CreateSoundBuffer(const SoundBufferDesc &desc, SoundBuffer **buffer);
  // Mixes `frames` frames into `out`, exactly as an output period does.
  void Render(int16_t *out, uint32_t frames);
  // "sdl", "silent" or "offline": which output feeds the device now.
  const char *OutputName() const;
  // Closes the output. Buffers still alive keep working as memory but
  // report themselves lost and cannot be restored.
  void Release();

 private:
  SoundDevice();
  ~SoundDevice();
  std::shared_ptr<SoundCore> core_;
};

}  // namespace tavro::platform

// A port's sound output: a queue of ten 640-byte PCM blocks (40 ms each of
// 8000 Hz mono 16-bit), filled by the port's sound thread, and a fill
// thread that moves one block into the port's 6400-byte looping buffer at
// each of the buffer's ten notification positions, or silence when the
// queue is empty.
//
// Flow control: every pass of the fill thread hands one permit back to the
// producer (ten at most banked), so a producer that waits for permits is
// held to one block per 40 ms of playback.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/kernel.h"
#include "platform/sound_device.h"
#include "tavro_mp4play.h"

namespace tavro {

// Stop's result when the port was created without a buffer.
inline constexpr int32_t kSoundNotInitialized = static_cast<int32_t>(0x800401F0u);

inline constexpr int32_t kSoundSlotCount = 10;
inline constexpr int32_t kSoundBlockBytes = 640;

// The export's volume scale (0..65535) to hundredths of a decibel and back.
// The scale covers the top third of the buffer's range; the round trip is
// not exact.
int32_t VolumeToHundredthsDb(uint32_t volume);
int32_t HundredthsDbToVolume(int32_t hundredths_db);

// The device shared by every port: null until the first Init.
platform::SoundDevice *SharedSoundDevice();
// Releases the shared device; the next Init creates a new one. Every
// port's CSound must be closed first.
void ReleaseSharedSoundDevice();

class CSound {
 public:
  CSound();
  virtual ~CSound();
  CSound(const CSound &) = delete;
  CSound &operator=(const CSound &) = delete;

  int32_t Init(TAVRO_HWND window);
  int32_t Start();
  int32_t Stop();
  void Close();
  int32_t SetVolume(uint32_t volume);
  void Mute();
  // The buffer's current volume on the export's scale; 0 without a buffer.
  int32_t ReadVolume();
  int32_t WriteData(const void *pcm, int32_t length, int32_t no_wait);
  // Forgets the permits the fill thread banked while the producer offered
  // no blocks (held, idle or starved), so its next block waits for the next
  // fill, as in steady play, instead of queueing up to ten blocks of delay.
  void DropPermits() {
    while (m_hFreeSem.wait(0)) {
    }
  }
  int32_t ReadData(uint8_t *dest);
  int32_t FillSegment(int32_t silence);
  static uint32_t FillThreadProc(CSound *sound);

  platform::Event m_hNotifyEvent{false, true};
  platform::Event m_hStopEvent{false, false};
  platform::Semaphore m_hFreeSem{0, kSoundSlotCount};
  std::atomic<int32_t> m_bCreated{0};
  std::atomic<int32_t> m_bPlaying{0};
  platform::Thread m_hFillThread;
  std::atomic<platform::SoundBuffer *> m_pBuffer{nullptr};
  platform::WaveFormat m_wfx;
  int32_t m_nBufferBytes = kSoundSlotCount * kSoundBlockBytes;
  int32_t m_nNotifyCount = kSoundSlotCount;
  int32_t m_nSegmentBytes = kSoundBlockBytes;
  uint32_t m_nWriteOffset = 0;  // fill thread only
  std::mutex m_csQueue;
  uint8_t m_Slots[kSoundSlotCount][kSoundBlockBytes] = {};
  int32_t m_bSlotFull[kSoundSlotCount] = {};
  int32_t m_nWriteSlot = 0;
  int32_t m_nReadSlot = 0;
  std::atomic<int32_t> m_nVolume{0};
  uint8_t m_Staging[kSoundBlockBytes] = {};
  // Takes that found the queue empty and gave silence (underruns while a
  // producer is playing), counted for the benchmarks.
  std::atomic<uint32_t> m_nEmptyTakes{0};

 private:
  int32_t StopLocked();
  // Serialises the operations that create, start, stop and release the
  // buffer, so one thread cannot release it while another uses it.
  std::mutex m_csControl;
};

}  // namespace tavro

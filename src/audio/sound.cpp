#include "audio/sound.h"

#include <algorithm>
#include <cstring>

namespace tavro {

namespace {

using platform::SoundBuffer;
using platform::SoundDevice;

constexpr uint32_t kBufferCaps = platform::kSoundCapsCtrlFrequency |
                                 platform::kSoundCapsCtrlVolume |
                                 platform::kSoundCapsCtrlPositionNotify |
                                 platform::kSoundCapsGlobalFocus |
                                 platform::kSoundCapsGetCurrentPosition2 |
                                 platform::kSoundCapsLocDefer;
static_assert(kBufferCaps == 0x581A0);

constexpr uint32_t kPermitWaitMs = 500;
constexpr uint32_t kFillThreadWaitMs = 500;

// Both are constant-initialised and have nothing to destroy, so the unload
// routine, which runs among the static destructors, still finds them, and a
// library unloaded with dlclose leaves nothing allocated behind.
constinit std::mutex g_csDevice;
constinit SoundDevice *g_pDirectSound = nullptr;  // under g_csDevice

// Creates the shared device on first use. The cooperative level is set for
// the window of that first call only; when setting it fails the device is
// kept and this call fails.
SoundDevice *AcquireSharedDevice(TAVRO_HWND window) {
  std::lock_guard<std::mutex> lock(g_csDevice);
  if (g_pDirectSound) return g_pDirectSound;
  SoundDevice *device = SoundDevice::Create();
  if (!device) return nullptr;
  g_pDirectSound = device;
  if (device->SetCooperativeLevel(window, platform::kSoundLevelPriority) != platform::kSoundOk)
    return nullptr;
  return device;
}

platform::WaveFormat PcmFormat() {
  platform::WaveFormat f{};
  f.wFormatTag = platform::kWaveFormatPcm;
  f.nChannels = 1;
  f.nSamplesPerSec = 8000;
  f.nAvgBytesPerSec = 16000;
  f.nBlockAlign = 2;
  f.wBitsPerSample = 16;
  f.cbSize = 0;
  return f;
}

}  // namespace

int32_t VolumeToHundredthsDb(uint32_t volume) {
  const int64_t v = std::min<uint32_t>(volume, 65535);
  return static_cast<int32_t>(((v / 3 + 43690) * 10000) / 65535 - 10000);
}

int32_t HundredthsDbToVolume(int32_t hundredths_db) {
  const int64_t h = hundredths_db;
  return static_cast<int32_t>(((h + 10000) * 65535 / 10000 - 43690) * 3);
}

SoundDevice *SharedSoundDevice() {
  std::lock_guard<std::mutex> lock(g_csDevice);
  return g_pDirectSound;
}

void ReleaseSharedSoundDevice() {
  std::lock_guard<std::mutex> lock(g_csDevice);
  if (!g_pDirectSound) return;
  g_pDirectSound->Release();
  g_pDirectSound = nullptr;
}

CSound::CSound() : m_wfx(PcmFormat()) {}

// The owner closes the output first. One that did not (a static port torn
// down at exit without the unload routine) would otherwise leave the fill
// thread running on events about to be destroyed, and wait for it forever.
CSound::~CSound() { Close(); }

int32_t CSound::Init(TAVRO_HWND window) {
  SoundDevice *device = AcquireSharedDevice(window);
  if (!device) return 0;

  std::lock_guard<std::mutex> lock(m_csControl);
  if (m_bCreated.load()) return 1;

  platform::SoundBufferDesc desc;
  desc.flags = kBufferCaps;
  desc.bufferBytes = static_cast<uint32_t>(m_nBufferBytes);
  desc.format = &m_wfx;
  SoundBuffer *buffer = nullptr;
  if (device->CreateSoundBuffer(desc, &buffer) != platform::kSoundOk) return 0;

  m_hNotifyEvent.reset();
  platform::SoundNotifyPosition positions[kSoundSlotCount];
  for (int32_t i = 0; i < m_nNotifyCount; ++i)
    positions[i] = {static_cast<uint32_t>(m_nSegmentBytes * (i + 1) - 1), &m_hNotifyEvent};
  if (buffer->SetNotificationPositions(static_cast<uint32_t>(m_nNotifyCount), positions) !=
      platform::kSoundOk) {
    // Not kept: a later Init would create another buffer over it.
    buffer->Release();
    return 0;
  }
  m_pBuffer.store(buffer);
  m_bCreated.store(1);
  return 1;
}

int32_t CSound::Start() {
  std::lock_guard<std::mutex> lock(m_csControl);
  if (!m_bCreated.load()) return 0;
  SoundBuffer *buffer = m_pBuffer.load();
  if (!m_bPlaying.load()) {
    if (!buffer) return 0;
    m_hStopEvent.reset();
    buffer->Play(platform::kSoundPlayLooping | platform::kSoundPlayLocSoftware);
    if (!m_hFillThread.running()) m_hFillThread.start([this] { FillThreadProc(this); });
  }
  // Every call: the stored volume replaces a mute.
  if (buffer) buffer->SetVolume(m_nVolume.load());
  m_bPlaying.store(1);
  return 1;
}

int32_t CSound::Stop() {
  std::lock_guard<std::mutex> lock(m_csControl);
  return StopLocked();
}

int32_t CSound::StopLocked() {
  if (!m_bCreated.load()) return 0;
  SoundBuffer *buffer = m_pBuffer.load();
  if (!buffer) return kSoundNotInitialized;
  if (m_hFillThread.running()) {
    // The fill thread sees the stop event at its next wait and ends after
    // ten silent segments; it is never cut off half way through a lock.
    m_hStopEvent.set();
    while (!m_hFillThread.wait(kFillThreadWaitMs)) {
    }
  }
  buffer->Stop();
  {
    std::lock_guard<std::mutex> queue(m_csQueue);
    std::memset(m_Slots, 0, sizeof m_Slots);
  }
  m_bPlaying.store(0);
  return 1;
}

void CSound::Close() {
  std::lock_guard<std::mutex> lock(m_csControl);
  if (m_bCreated.load()) {
    StopLocked();
    if (SoundBuffer *buffer = m_pBuffer.exchange(nullptr)) {
      buffer->Stop();
      buffer->Release();
    }
  }
  m_bCreated.store(0);
}

int32_t CSound::SetVolume(uint32_t volume) {
  std::lock_guard<std::mutex> lock(m_csControl);
  SoundBuffer *buffer = m_pBuffer.load();
  if (!m_bCreated.load() || !buffer) return 0;
  m_nVolume.store(VolumeToHundredthsDb(volume));
  return buffer->SetVolume(m_nVolume.load()) == platform::kSoundOk ? 1 : 0;
}

void CSound::Mute() {
  std::lock_guard<std::mutex> lock(m_csControl);
  SoundBuffer *buffer = m_pBuffer.load();
  if (m_bCreated.load() && buffer) buffer->SetVolume(platform::kSoundVolumeMin);
}

int32_t CSound::ReadVolume() {
  std::lock_guard<std::mutex> lock(m_csControl);
  SoundBuffer *buffer = m_pBuffer.load();
  if (!m_bCreated.load() || !buffer) return 0;
  int32_t value = 0;
  buffer->GetVolume(&value);
  return HundredthsDbToVolume(value);
}

int32_t CSound::WriteData(const void *pcm, int32_t length, int32_t no_wait) {
  if (!m_bCreated.load()) return 0;
  if (!pcm || length <= 0 || length > m_nSegmentBytes) return 0;
  if (!no_wait && !m_hFreeSem.wait(kPermitWaitMs)) return 0;
  std::lock_guard<std::mutex> lock(m_csQueue);
  const int32_t i = (m_nWriteSlot + 1) % kSoundSlotCount;
  if (!m_bSlotFull[i]) {
    // A short block is padded with silence rather than played with the
    // tail of whatever the slot held before.
    std::memcpy(m_Slots[i], pcm, static_cast<size_t>(length));
    std::memset(m_Slots[i] + length, 0, static_cast<size_t>(kSoundBlockBytes - length));
    m_bSlotFull[i] = 1;
    m_nWriteSlot = i;
  }
  return 1;  // also when the queue was full and the block was dropped
}

int32_t CSound::ReadData(uint8_t *dest) {
  if (!m_bCreated.load()) return 0;
  {
    std::lock_guard<std::mutex> lock(m_csQueue);
    const int32_t i = (m_nReadSlot + 1) % kSoundSlotCount;
    if (m_bSlotFull[i]) {
      std::memcpy(dest, m_Slots[i], kSoundBlockBytes);
      m_bSlotFull[i] = 0;
      m_nReadSlot = i;
    } else {
      std::memset(dest, 0, kSoundBlockBytes);
      m_nEmptyTakes.fetch_add(1, std::memory_order_relaxed);
    }
  }
  m_hFreeSem.release(1);  // fails at the maximum; the bank stays full
  return 1;
}

int32_t CSound::FillSegment(int32_t silence) {
  SoundBuffer *buffer = m_pBuffer.load();
  if (!buffer) return 0;
  const uint32_t bytes = static_cast<uint32_t>(m_nBufferBytes);
  const uint32_t segment = static_cast<uint32_t>(m_nSegmentBytes);
  if (!silence) {
    uint32_t play = 0;
    buffer->GetCurrentPosition(&play, nullptr);
    if ((m_nWriteOffset + segment) % bytes > play) {
      // The segment due has not been played through yet.
      m_hNotifyEvent.reset();
      return 0;
    }
  }

  void *region1 = nullptr;
  void *region2 = nullptr;
  uint32_t bytes1 = 0;
  uint32_t bytes2 = 0;
  int32_t result = buffer->Lock(m_nWriteOffset, segment, &region1, &bytes1, &region2, &bytes2, 0);
  if (result == platform::kSoundErrBufferLost) {
    // The output came back: fill the segment in this same pass.
    if (buffer->Restore() != platform::kSoundOk) return 0;
    result = buffer->Lock(m_nWriteOffset, segment, &region1, &bytes1, &region2, &bytes2, 0);
  }
  if (result != platform::kSoundOk) return 0;

  if (silence)
    std::memset(m_Staging, 0, sizeof m_Staging);
  else
    ReadData(m_Staging);

  bytes1 = std::min<uint32_t>(bytes1, segment);
  std::memcpy(region1, m_Staging, bytes1);
  m_nWriteOffset = (m_nWriteOffset + bytes1) % bytes;
  if (region2 && bytes2 > 0) {
    bytes2 = std::min<uint32_t>(bytes2, segment - bytes1);
    std::memcpy(region2, m_Staging + bytes1, bytes2);
    m_nWriteOffset = (m_nWriteOffset + bytes2) % bytes;
  }
  buffer->Unlock(region1, bytes1, region2, bytes2);
  return 1;
}

uint32_t CSound::FillThreadProc(CSound *sound) {
  for (;;) {
    const int woken =
        platform::Event::wait_any(sound->m_hNotifyEvent, sound->m_hStopEvent, platform::kWaitForever);
    if (woken != 0) {
      for (int32_t i = 0; i < sound->m_nNotifyCount; ++i) sound->FillSegment(1);
      return 0;
    }
    sound->FillSegment(0);
  }
}

}  // namespace tavro

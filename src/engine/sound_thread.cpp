#include "engine/sound_thread.h"

#include <cstring>
#include <memory>
#include <new>

#include "codec/audio_decoder.h"
#include "engine/export_waits.h"
#include "engine/open_mode.h"
#include "engine/play_port.h"
#include "file/format.h"
#include "platform/kernel.h"
#include "platform/voice_codecs.h"
#include "platform/voicedec.h"

namespace tavro {

namespace {

// Working buffers, allocated once when the thread starts: the voice
// decoder's 4-byte frame header and then the payload; the decoded sound.
constexpr size_t kFrameBufferBytes = platform::kVoiceFrameHeaderBytes + kMaxAudioPayload;
constexpr size_t kPcmBufferBytes = 2000;
static_assert(kPcmBufferBytes >= kMaxAudioPayload);

constexpr uint32_t kIdleSleepMs = 40;     // trick mode, or nothing to play
constexpr uint32_t kPausedSleepMs = 10;   // what is queued drains meanwhile
constexpr uint32_t kStarvedSleepMs = 2;   // no frame came
constexpr int16_t kDecodedBytes = 640;    // 320 samples, 40 ms

struct SoundBuffers {
  std::unique_ptr<uint8_t[]> frame;
  std::unique_ptr<int16_t[]> pcm;
  uint8_t *payload() { return frame.get() + platform::kVoiceFrameHeaderBytes; }
};

bool HasWindow(const PlayPort &port) { return port.hWnd.load() != 0; }

bool TakeAudioFrame(PlayPort &port, SoundBuffers &b, uint32_t *length, FrameHead *head) {
  if (port.nOpenMode.load() == kOpenModeFile)
    return port.mp4File.ReadAudioFrame(length, b.payload(), head) == 1;
  // The wait for a frame ends early once the thread is told to stop.
  return port.buffer.GetAudioFrame(head, b.payload(), length, &port.bSoundStop) == 1;
}

// The frame in b.payload() as PCM in b.pcm; the PCM length in bytes, 0 for
// a frame that is not audio.
int16_t DecodeAudioFrame(PlayPort &port, SoundBuffers &b, const FrameHead &head, uint32_t length) {
  if (head.nFrameType != kFrameTypeAudio) return 0;
  const int8_t code = AudioCodecCode(head);
  const platform::VoiceCodecDescriptor *codec = platform::VoiceCodecByCode(code);
  if (codec && !codec->decode) {
    std::memcpy(b.pcm.get(), b.payload(), length);  // the reader delivers at most 640 bytes
    return static_cast<int16_t>(length & 0xFFFFu);
  }
  if (codec) platform::WriteLibraryFrameHeader(*codec, b.frame.get());
  int16_t pcm_length = static_cast<int16_t>(head.nLength & 0xFFFFu);
  port.audioDecoder.ResetIfChanged(code);
  port.audioDecoder.Decode(b.frame.get(), b.pcm.get(), &pcm_length);
  return kDecodedBytes;  // whatever the decoder answered
}

void DeliverToDecodeCallbacks(PlayPort &port, SoundBuffers &b, const FrameHead &head,
                              int16_t pcm_length) {
  TavroDecFrameInfo info{0, 0, FrameStampMs(head), TAVRO_DECTYPE_AUDIO, 25};
  const int32_t number = port.nPort.load();
  const auto *pcm = reinterpret_cast<const uint8_t *>(b.pcm.get());
  if (auto fn = reinterpret_cast<TavroDecCallBack>(port.pDecCallBack.load()))
    fn(number, pcm, pcm_length, &info, 0, 0);
  if (auto fn = reinterpret_cast<TavroDecCallBackEx>(port.pDecCallBackEx.load())) {
    info.nType = TAVRO_DECTYPE_AUDIO_EX;
    fn(number, pcm, pcm_length, &info, 0);
  }
}

// One pass between two blocks. `flowing`: the previous pass queued a block.
// True when this one did.
//
// While the thread offers no blocks (held, idle, paused, starved) a playing
// output hands a permit back for every block of silence it plays, up to
// ten; sound queued on those would wait behind up to ten blocks and be
// heard 400 ms later than the normal loop allows for, and the picture with
// it. So the first block after such a spell waits for the next fill, as
// every block does in steady play.
bool SoundPass(PlayPort &port, SoundBuffers &b, int32_t no_wait, bool flowing) {
  if (port.bTrickMode.load() != 0 || !StreamCarriesSound(port.sysHead.get().nStreamType)) {
    if (HasWindow(port)) port.sound.Stop();
    platform::sleep_ms(kIdleSleepMs);
    return false;
  }
  if (port.bPause.load() != 0) {
    platform::sleep_ms(kPausedSleepMs);
    return false;
  }
  uint32_t length = 0;
  FrameHead head{};
  if (!TakeAudioFrame(port, b, &length, &head)) {
    if (HasWindow(port)) port.sound.Mute();
    platform::sleep_ms(kStarvedSleepMs);
    return false;
  }
  port.audioHead.set(head);  // what the normal loop synchronises to
  const int16_t pcm_length = DecodeAudioFrame(port, b, head, length);

  if (port.bDecCallBack.load() != 0) {
    DeliverToDecodeCallbacks(port, b, head, pcm_length);  // as fast as the source gives frames
    return false;
  }
  if (HasWindow(port)) port.sound.Start();
  if (!HasWindow(port) || pcm_length <= 0) return false;
  if (!flowing) port.sound.DropPermits();
  port.sound.WriteData(b.pcm.get(), pcm_length, no_wait);  // the thread's only pacing
  return true;
}

void SoundThreadProc(PlayPort &port) {
  const PortThreadMark mark(port.bSoundStop);
  SoundBuffers b;
  b.frame.reset(new (std::nothrow) uint8_t[kFrameBufferBytes]());
  b.pcm.reset(new (std::nothrow) int16_t[kPcmBufferBytes / 2]());
  if (!b.frame || !b.pcm) return;

  // A live stream paced by its queue must not wait for permits.
  const int32_t no_wait = IsLiveFeedMode(port.nOpenMode.load()) ? 1 : 0;
  if (HasWindow(port) && port.sound.m_bCreated.load() == 0) port.sound.Init(port.hWnd.load());

  // The hold is passed between two blocks, where the thread holds no lock.
  bool flowing = false;
  for (;;) {
    const bool held = port.soundHold.IsHeld();
    if (!port.soundHold.Pass(port.bSoundStop)) break;
    flowing = SoundPass(port, b, no_wait, flowing && !held);
  }

  if (port.nOpenMode.load() != kOpenModeFile) port.buffer.ResetAudio();
  if (HasWindow(port)) {
    port.sound.Mute();
    port.sound.Stop();
  }
  port.audioHead.clear();
}

}  // namespace

bool StartSoundThread(PlayPort &port) {
  return port.hSoundThread.start([&port] { SoundThreadProc(port); });
}

void HoldSound(PlayPort &port) {
  if (port.bSoundSuspended.load() == 1) return;
  port.soundHold.Hold();
  port.bSoundSuspended = 1;
}

void ReleaseSound(PlayPort &port) {
  if (port.bSoundSuspended.load() == 0) return;
  port.soundHold.Release();
  port.bSoundSuspended = 0;
}

bool EndSoundThread(PlayPort &port) {
  if (port.hSoundThread.running()) ReleaseSound(port);
  port.bSoundStop = 1;
  port.soundHold.Wake();
  // A decode callback that ends its own port's sound: the thread ends after
  // the callback returns; waiting for it here would wait forever.
  if (port.hSoundThread.is_current()) return true;
  return !port.hSoundThread.running() || WaitForThreadEnd(port.hSoundThread);
}

}  // namespace tavro

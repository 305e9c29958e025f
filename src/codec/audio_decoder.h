// A port's audio decoder state: the voice decoder's state area and the
// audio codec code it was last set up for. Only the port's sound thread
// uses it.
#pragma once

#include <cstdint>

#include "platform/voice_codecs.h"
#include "platform/voicedec.h"

namespace tavro {

// Audio codec codes (the low byte of an audio frame header's wWidth); each
// has its descriptor in platform/voice_codecs.h.
using platform::kAudioDvi4;
using platform::kAudioG711A;
using platform::kAudioG711U;
using platform::kAudioG726;
using platform::kAudioPcm;

class CAudioDecoder {
 public:
  CAudioDecoder() = default;
  virtual ~CAudioDecoder();
  CAudioDecoder(const CAudioDecoder &) = delete;
  CAudioDecoder &operator=(const CAudioDecoder &) = delete;

  // The voice decoder's codec number for an audio codec code: its
  // descriptor's, kVoiceSilence for a code without one or without decoding.
  static int32_t LibraryCodec(int32_t code);

  // Sets the state up for the code (whatever the voice decoder answers,
  // m_nCodec is the code afterwards).
  void Reset(int32_t code);

  // The check before each frame: the frame's code, read as a signed byte,
  // against the code the state was set up for; resets on a change. True when
  // it reset.
  bool ResetIfChanged(int8_t code);

  // Decodes one frame (4-byte frame header, then the payload) into 320
  // samples; *length is the payload length on entry and 640 on return.
  int32_t Decode(const uint8_t *frame, int16_t *pcm, int16_t *length) {
    return platform::VOICE_DecodeFrame(m_State, frame, pcm, length);
  }

  // Frees what the state owns; it then decodes to silence, and m_nCodec
  // keeps its value. Called when the library unloads.
  void Release();

  int32_t m_nCodec = -1;
  alignas(8) uint8_t m_State[platform::kVoiceStateBytes] = {};
};

}  // namespace tavro

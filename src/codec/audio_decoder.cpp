#include "codec/audio_decoder.h"

namespace tavro {

// The state owns heap memory of the voice decoder once it has been reset;
// nothing else would free it.
CAudioDecoder::~CAudioDecoder() { Release(); }

int32_t CAudioDecoder::LibraryCodec(int32_t code) {
  const platform::VoiceCodecDescriptor *codec = platform::VoiceCodecByCode(code);
  return codec && codec->decode ? codec->library_codec : platform::kVoiceSilence;
}

void CAudioDecoder::Reset(int32_t code) {
  platform::VOICE_DecReset(m_State, LibraryCodec(code));
  m_nCodec = code;
}

bool CAudioDecoder::ResetIfChanged(int8_t code) {
  if (code == m_nCodec) return false;
  Reset(code);
  return true;
}

void CAudioDecoder::Release() { platform::VOICE_DecRelease(m_State); }

}  // namespace tavro

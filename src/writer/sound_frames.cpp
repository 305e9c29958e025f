/*
 * Turns the payload of one audio frame into 16-bit PCM bytes, by a plain copy for PCM and through
 * the caller's decoder for other codings; pcm is left untouched when the result is false.
 */
#include "writer/sound_frames.h"

#include "platform/voicedec.h"

namespace tavro::writer {

bool DecodeSound(const ScannedFrame &f, CAudioDecoder &decoder, std::vector<uint8_t> &pcm) {
  const int8_t code = AudioCodecCode(f.head);
  if (code == kAudioPcm) {
    // An odd byte count would end in half a sample.
    if (f.payload.size() % 2) return false;
    pcm = f.payload;
    return true;
  }
  // The voice decoder takes its 4-byte frame header in front of the payload.
  std::vector<uint8_t> frame(platform::kVoiceFrameHeaderBytes, 0);
  frame.insert(frame.end(), f.payload.begin(), f.payload.end());
  decoder.ResetIfChanged(code);
  int16_t samples[platform::kVoiceFrameSamples];
  int16_t length = static_cast<int16_t>(f.payload.size());
  if (decoder.Decode(frame.data(), samples, &length) < 0) return false;
  pcm.resize(sizeof samples);
  for (int i = 0; i < platform::kVoiceFrameSamples; ++i) {
    // Low byte first on any machine: the sample -2 (0xFFFE) becomes FE FF.
    pcm[2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(samples[i]) & 0xFF);
    pcm[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(samples[i]) >> 8);
  }
  return true;
}

}  // namespace tavro::writer

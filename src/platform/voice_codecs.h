// One descriptor per voice codec the recorders use: its code in an audio
// frame's header, the voice decoder's codec number, its frame's size, the
// frame header the sound thread writes in front of the payload, and its
// decode functions. The audio decoder, the voice decoder and the sound
// thread all read this table, so adding a codec is one row of
// voice_codecs.cpp and its decode function.
#pragma once

#include <cstdint>

namespace tavro::platform {

inline constexpr int kVoiceFrameSamples = 320;     // 40 ms at 8000 Hz, whatever the codec
inline constexpr int kVoiceMaxPayloadBytes = 640;  // the most the decoder reads of a frame

// The voice decoder's codec numbers.
inline constexpr int32_t kVoiceSilence = 0;  // anything unknown: 320 samples of silence
inline constexpr int32_t kVoiceAlaw = 1;     // G.711 A-law, a byte a sample
inline constexpr int32_t kVoiceUlaw = 2;     // G.711 mu-law, a byte a sample
inline constexpr int32_t kVoiceDvi4 = 3;     // IMA ADPCM in 164-byte DVI4 blocks
inline constexpr int32_t kVoiceG726_24 = 5;  // G.726 at 24 kbit/s, codes packed from the low bits

// The recorders' audio codec codes (the low byte of an audio frame header's
// wWidth, read as a signed byte).
inline constexpr int32_t kAudioG711A = 1;
inline constexpr int32_t kAudioG711U = 2;
inline constexpr int32_t kAudioG726 = 4;
inline constexpr int32_t kAudioDvi4 = 8;
inline constexpr int32_t kAudioPcm = 9;  // carries PCM; never decoded

struct VoiceCodecDescriptor {
  const char *name;
  int32_t code;            // kAudio*
  int32_t library_codec;   // kVoice*; kVoiceSilence where nothing is decoded
  uint16_t payload_bytes;  // one frame's payload: the most the decoder reads
  uint16_t samples;        // what one frame decodes to
  // The coded length, in 16-bit words, that the library frame header in
  // front of the payload carries (the word 0x0100, then this); 0 where the
  // codec's decoder needs no length and no header is written.
  uint16_t header_words;
  // Null where the frame carries PCM as it is (nothing to decode).
  // open: the codec's own state for a reset, null when it cannot be had;
  // also null for a codec without state. close frees what open gave.
  void *(*open)();
  void (*close)(void *state);
  // At most payload_bytes of payload into pcm: the samples decoded, or -1
  // when the codec refuses the payload.
  int (*decode)(void *state, const uint8_t *payload, int bytes, int16_t *pcm);
};

// The descriptor of a recorder's code, or null for a code no recorder uses.
const VoiceCodecDescriptor *VoiceCodecByCode(int32_t code);
// The descriptor the voice decoder decodes under a codec number, or null.
const VoiceCodecDescriptor *VoiceCodecByLibraryCodec(int32_t library_codec);

// The library frame header the descriptor asks for, into frame[0..3];
// nothing is written when it asks for none (the voice decoder never reads
// those bytes).
void WriteLibraryFrameHeader(const VoiceCodecDescriptor &codec, uint8_t *frame);

}  // namespace tavro::platform

// The voice codecs on spandsp: their descriptors and decode functions.
#include "platform/voice_codecs.h"

#include <algorithm>
#include <iterator>

extern "C" {
#include <spandsp.h>
}

namespace tavro::platform {

namespace {

// Predictor (2 bytes), step index, a reserved byte, then 4-bit codes.
constexpr int kDvi4BlockBytes = 4 + kVoiceFrameSamples / 2;
constexpr int kDvi4MaxStepIndex = 88;
// Three bits a sample: 320 * 3 / 8 = 120 bytes, so the header of this codec's row counts 60 words.
constexpr int kG726Bytes = kVoiceFrameSamples * 3 / 8;

// One byte gives one sample, so the count returned is the byte count. Nothing here bounds the
// write to pcm: VOICE_DecodeFrame first cuts bytes to the row's payload_bytes, 320.
int DecodeAlaw(void *, const uint8_t *payload, int bytes, int16_t *pcm) {
  for (int i = 0; i < bytes; ++i) pcm[i] = alaw_to_linear(payload[i]);
  return bytes;
}

int DecodeUlaw(void *, const uint8_t *payload, int bytes, int16_t *pcm) {
  for (int i = 0; i < bytes; ++i) pcm[i] = ulaw_to_linear(payload[i]);
  return bytes;
}

// Chunk size 0: every decode call is one block with its own header.
void *OpenDvi4() { return ima_adpcm_init(nullptr, IMA_ADPCM_DVI4, 0); }
void CloseDvi4(void *s) { ima_adpcm_free(static_cast<ima_adpcm_state_t *>(s)); }

// spandsp indexes its step table with the header's byte unchecked.
int DecodeDvi4(void *s, const uint8_t *payload, int bytes, int16_t *pcm) {
  // The length test comes before payload[2] is read, as a short payload may not hold a whole
  // header. On -1 VOICE_DecodeFrame writes silence.
  if (!s || bytes < 4 || payload[2] > kDvi4MaxStepIndex) return -1;
  return ima_adpcm_decode(static_cast<ima_adpcm_state_t *>(s), pcm, payload, bytes);
}

void *OpenG726() { return g726_init(nullptr, 24000, G726_ENCODING_LINEAR, G726_PACKING_RIGHT); }
void CloseG726(void *s) { g726_free(static_cast<g726_state_t *>(s)); }

// The predictor adapts from frame to frame, so one state must see a stream's frames in order. A
// full payload of 120 bytes is 960 bits, or 320 samples.
int DecodeG726(void *s, const uint8_t *payload, int bytes, int16_t *pcm) {
  if (!s) return -1;
  return g726_decode(static_cast<g726_state_t *>(s), pcm, payload, bytes);
}

constexpr uint16_t kSamples = kVoiceFrameSamples;

// One row a codec: name, code, library codec, payload bytes, samples,
// header words, open, close, decode.
constexpr VoiceCodecDescriptor kCodecs[] = {
    {"G.711 A-law", kAudioG711A, kVoiceAlaw, kSamples, kSamples, 0, nullptr, nullptr, DecodeAlaw},
    {"G.711 mu-law", kAudioG711U, kVoiceUlaw, kSamples, kSamples, 0, nullptr, nullptr, DecodeUlaw},
    {"G.726-24", kAudioG726, kVoiceG726_24, kG726Bytes, kSamples, kG726Bytes / 2, OpenG726,
     CloseG726, DecodeG726},
    {"DVI4", kAudioDvi4, kVoiceDvi4, kDvi4BlockBytes, kSamples, kDvi4BlockBytes / 2, OpenDvi4,
     CloseDvi4, DecodeDvi4},
    {"PCM", kAudioPcm, kVoiceSilence, kVoiceMaxPayloadBytes, kSamples, 0, nullptr, nullptr,
     nullptr},
};

// Checked at compile time because VOICE_DecodeFrame clears room for just 320 samples, and a state
// opened without a matching close would never be freed.
static_assert(std::all_of(std::begin(kCodecs), std::end(kCodecs),
                          [](const VoiceCodecDescriptor &c) {
                            return c.payload_bytes <= kVoiceMaxPayloadBytes &&
                                   c.samples <= kVoiceFrameSamples &&
                                   (c.open == nullptr) == (c.close == nullptr);
                          }));

}  // namespace

// Can return the PCM row, whose decode is null, so test decode before calling it.
const VoiceCodecDescriptor *VoiceCodecByCode(int32_t code) {
  for (const VoiceCodecDescriptor &c : kCodecs)
    if (c.code == code) return &c;
  return nullptr;
}

const VoiceCodecDescriptor *VoiceCodecByLibraryCodec(int32_t library_codec) {
  // The PCM row shares number 0 with silence. Skipping it makes 0 give null, which
  // VOICE_DecodeFrame takes as silence; it calls decode without a null test.
  for (const VoiceCodecDescriptor &c : kCodecs)
    if (c.decode && c.library_codec == library_codec) return &c;
  return nullptr;
}

void WriteLibraryFrameHeader(const VoiceCodecDescriptor &codec, uint8_t *frame) {
  if (codec.header_words == 0) return;
  frame[0] = 0x00;
  frame[1] = 0x01;
  // Low byte first: DVI4's 164 bytes are 82 words, giving 00 01 52 00.
  frame[2] = static_cast<uint8_t>(codec.header_words & 0xFF);
  frame[3] = static_cast<uint8_t>(codec.header_words >> 8);
}

}  // namespace tavro::platform

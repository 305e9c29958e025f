/*
 * Turns one frame of 16-bit samples into a fixed-size payload. The constructor picks the codec and
 * makes the spandsp state it needs; encode() switches on the stored codec and checks the result
 * against PayloadBytes(). A-law and mu-law work sample by sample without state, while the other
 * two carry it between calls, so one encoder must serve one stream with its frames in order.
 */
#include "platform/encode/voice_encoder.h"

extern "C" {
#include <spandsp.h>
}

#include "platform/voicedec.h"

namespace tavro::platform {

struct VoiceEncoder::State {
  // Stays -1 until the needed encoder exists, which is what ok() tests.
  int32_t codec = -1;
  ima_adpcm_state_t *adpcm = nullptr;
  g726_state_t *g726 = nullptr;

  ~State() {
    if (adpcm) ima_adpcm_free(adpcm);
    if (g726) g726_free(g726);
  }
};

VoiceEncoder::VoiceEncoder(int32_t codec) : state_(std::make_unique<State>()) {
  switch (codec) {
    case kVoiceAlaw:
    case kVoiceUlaw:
      state_->codec = codec;
      break;
    case kVoiceDvi4:
      // Chunk size 0: every call is one block with its own header.
      state_->adpcm = ima_adpcm_init(nullptr, IMA_ADPCM_DVI4, 0);
      if (state_->adpcm) state_->codec = codec;
      break;
    case kVoiceG726_24:
      state_->g726 = g726_init(nullptr, 24000, G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
      if (state_->g726) state_->codec = codec;
      break;
    default:
      break;
  }
}

VoiceEncoder::~VoiceEncoder() = default;

bool VoiceEncoder::ok() const { return state_->codec >= 0; }

uint32_t VoiceEncoder::PayloadBytes(int32_t codec) {
  switch (codec) {
    case kVoiceAlaw:
    case kVoiceUlaw: return kVoiceFrameSamples;
    case kVoiceDvi4: return 4 + kVoiceFrameSamples / 2;
    // 24000 bit/s at 8000 samples a second is 3 bits a sample: 320 samples make 960 bits, or 120
    // bytes.
    case kVoiceG726_24: return kVoiceFrameSamples * 3 / 8;
    default: return 0;
  }
}

bool VoiceEncoder::encode(const int16_t *samples, std::vector<uint8_t> &payload) {
  if (!ok() || !samples) return false;
  const uint32_t size = PayloadBytes(state_->codec);
  payload.assign(size, 0);
  int got = 0;
  switch (state_->codec) {
    case kVoiceAlaw:
      for (int i = 0; i < kVoiceFrameSamples; ++i) payload[i] = linear_to_alaw(samples[i]);
      got = kVoiceFrameSamples;
      break;
    case kVoiceUlaw:
      for (int i = 0; i < kVoiceFrameSamples; ++i) payload[i] = linear_to_ulaw(samples[i]);
      got = kVoiceFrameSamples;
      break;
    case kVoiceDvi4:
      got = ima_adpcm_encode(state_->adpcm, payload.data(), samples, kVoiceFrameSamples);
      break;
    case kVoiceG726_24:
      got = g726_encode(state_->g726, payload.data(), samples, kVoiceFrameSamples);
      break;
  }
  // A short count from the library makes the call fail, though payload has already been replaced.
  return got == static_cast<int>(size);
}

}  // namespace tavro::platform

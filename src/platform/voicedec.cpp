// The voice decoder on spandsp. The state area holds a small record that
// names the codec and owns the codec's own spandsp state, which lives on the
// heap: spandsp keeps its state structures private. Nothing is allocated per
// frame, only at a reset.
#include "platform/voicedec.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <spandsp.h>
}

namespace tavro::platform {

namespace {

// Written by a reset; a zero-filled area (no magic) is a state that decodes
// to silence and owns nothing.
constexpr uint32_t kStateMagic = 0x56444543;  // "VDEC"

struct VoiceState {
  uint32_t magic;
  int32_t codec;
  ima_adpcm_state_t *adpcm;
  g726_state_t *g726;
};
static_assert(sizeof(VoiceState) <= kVoiceStateBytes);

// The area is plain bytes of the caller's; the record is copied in and out.
VoiceState Load(const void *area) {
  VoiceState s;
  std::memcpy(&s, area, sizeof s);
  if (s.magic != kStateMagic) s = VoiceState{kStateMagic, kVoiceSilence, nullptr, nullptr};
  return s;
}

void Store(void *area, const VoiceState &s) { std::memcpy(area, &s, sizeof s); }

constexpr int kDvi4BlockBytes = 4 + kVoiceFrameSamples / 2;  // predictor, step index, reserved, codes
constexpr int kDvi4MaxStepIndex = 88;
constexpr int kG726Bytes = kVoiceFrameSamples * 3 / 8;

int DecodeG711(const uint8_t *payload, int bytes, int16_t *pcm, int16_t (*to_linear)(uint8_t)) {
  const int n = std::min(bytes, kVoiceFrameSamples);
  for (int i = 0; i < n; ++i) pcm[i] = to_linear(payload[i]);
  return n;
}

int16_t Alaw(uint8_t b) { return alaw_to_linear(b); }
int16_t Ulaw(uint8_t b) { return ulaw_to_linear(b); }

// spandsp indexes its step table with the header's byte unchecked.
int DecodeDvi4(ima_adpcm_state_t *s, const uint8_t *payload, int bytes, int16_t *pcm) {
  if (!s || bytes < 4 || payload[2] > kDvi4MaxStepIndex) return -1;
  return ima_adpcm_decode(s, pcm, payload, std::min(bytes, kDvi4BlockBytes));
}

int DecodeG726(g726_state_t *s, const uint8_t *payload, int bytes, int16_t *pcm) {
  if (!s) return -1;
  return g726_decode(s, pcm, payload, std::min(bytes, kG726Bytes));
}

}  // namespace

void VOICE_DecRelease(void *area) {
  if (!area) return;
  VoiceState s = Load(area);
  if (s.adpcm) ima_adpcm_free(s.adpcm);
  if (s.g726) g726_free(s.g726);
  Store(area, VoiceState{kStateMagic, kVoiceSilence, nullptr, nullptr});
}

int32_t VOICE_DecReset(void *area, int32_t codec) {
  if (!area) return -1;
  VOICE_DecRelease(area);
  VoiceState s = Load(area);
  switch (codec) {
    case kVoiceSilence:
    case kVoiceAlaw:
    case kVoiceUlaw:
      break;
    case kVoiceDvi4:
      // Chunk size 0: every decode call is one block with its own header.
      s.adpcm = ima_adpcm_init(nullptr, IMA_ADPCM_DVI4, 0);
      if (!s.adpcm) codec = -1;
      break;
    case kVoiceG726_24:
      s.g726 = g726_init(nullptr, 24000, G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
      if (!s.g726) codec = -1;
      break;
    default:
      codec = -1;
  }
  s.codec = codec < 0 ? kVoiceSilence : codec;
  Store(area, s);
  return codec < 0 ? -1 : 0;
}

int32_t VOICE_DecodeFrame(void *area, const uint8_t *frame, int16_t *pcm, int16_t *length) {
  if (!pcm) return -1;
  const int bytes = (area && frame && length) ? std::clamp<int>(*length, 0, kVoiceMaxPayloadBytes) : 0;
  if (length) *length = static_cast<int16_t>(kVoiceFrameSamples * 2);
  std::memset(pcm, 0, kVoiceFrameSamples * sizeof(int16_t));
  if (!area || !frame) return -1;

  const VoiceState s = Load(area);
  const uint8_t *payload = frame + kVoiceFrameHeaderBytes;
  int got = 0;
  switch (s.codec) {
    case kVoiceAlaw: got = DecodeG711(payload, bytes, pcm, Alaw); break;
    case kVoiceUlaw: got = DecodeG711(payload, bytes, pcm, Ulaw); break;
    case kVoiceDvi4: got = DecodeDvi4(s.adpcm, payload, bytes, pcm); break;
    case kVoiceG726_24: got = DecodeG726(s.g726, payload, bytes, pcm); break;
    default: got = 0;
  }
  if (got < 0) {
    std::memset(pcm, 0, kVoiceFrameSamples * sizeof(int16_t));
    return -1;
  }
  return std::min(got, kVoiceFrameSamples);
}

}  // namespace tavro::platform

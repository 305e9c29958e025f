// The voice decoder, generic over the codec descriptors of voice_codecs.h.
// The state area holds a small record that names the codec and owns the
// codec's own state, which lives on the heap: spandsp keeps its state
// structures private. Nothing is allocated per frame, only at a reset.
#include "platform/voicedec.h"

#include <algorithm>
#include <cstring>

#include "platform/voice_codecs.h"

namespace tavro::platform {

namespace {

// Written by a reset; a zero-filled area (no magic) is a state that decodes
// to silence and owns nothing.
constexpr uint32_t kStateMagic = 0x56444543;  // "VDEC"

struct VoiceState {
  uint32_t magic;
  int32_t codec;
  void *codec_state;  // the descriptor's open gave it; null for a codec without state
};
static_assert(sizeof(VoiceState) <= kVoiceStateBytes);

constexpr VoiceState kSilentState{kStateMagic, kVoiceSilence, nullptr};

// The area is plain bytes of the caller's; the record is copied in and out.
VoiceState Load(const void *area) {
  VoiceState s;
  std::memcpy(&s, area, sizeof s);
  if (s.magic != kStateMagic) s = kSilentState;
  return s;
}

void Store(void *area, const VoiceState &s) { std::memcpy(area, &s, sizeof s); }

}  // namespace

void VOICE_DecRelease(void *area) {
  if (!area) return;
  const VoiceState s = Load(area);
  const VoiceCodecDescriptor *codec = VoiceCodecByLibraryCodec(s.codec);
  if (s.codec_state && codec && codec->close) codec->close(s.codec_state);
  Store(area, kSilentState);
}

int32_t VOICE_DecReset(void *area, int32_t library_codec) {
  if (!area) return -1;
  VOICE_DecRelease(area);
  if (library_codec == kVoiceSilence) return 0;
  const VoiceCodecDescriptor *codec = VoiceCodecByLibraryCodec(library_codec);
  if (!codec) return -1;
  VoiceState s{kStateMagic, library_codec, nullptr};
  if (codec->open) {
    s.codec_state = codec->open();
    if (!s.codec_state) return -1;  // the area stays silent
  }
  Store(area, s);
  return 0;
}

int32_t VOICE_DecodeFrame(void *area, const uint8_t *frame, int16_t *pcm, int16_t *length) {
  if (!pcm) return -1;
  const int bytes = (area && frame && length) ? std::clamp<int>(*length, 0, kVoiceMaxPayloadBytes) : 0;
  if (length) *length = static_cast<int16_t>(kVoiceFrameSamples * 2);
  std::memset(pcm, 0, kVoiceFrameSamples * sizeof(int16_t));
  if (!area || !frame) return -1;

  const VoiceState s = Load(area);
  const VoiceCodecDescriptor *codec = VoiceCodecByLibraryCodec(s.codec);
  if (!codec) return 0;  // silence
  const uint8_t *payload = frame + kVoiceFrameHeaderBytes;
  const int got =
      codec->decode(s.codec_state, payload, std::min<int>(bytes, codec->payload_bytes), pcm);
  if (got < 0) {
    std::memset(pcm, 0, kVoiceFrameSamples * sizeof(int16_t));
    return -1;
  }
  return std::min(got, kVoiceFrameSamples);
}

}  // namespace tavro::platform

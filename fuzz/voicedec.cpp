// The voice decoder on arbitrary payloads of every codec. The first byte
// chooses the codec (the four the recorders use, silence, or an unknown
// number); each chunk of the rest (see chunks.h) is one frame's payload, put
// behind the 4-byte frame header in a buffer of exactly that size. A chunk
// whose first byte is 0xFF resets the state to the codec its second byte
// chooses; a chunk of length 1 declares a negative or oversized length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "chunks.h"
#include "platform/voicedec.h"

using namespace tavro::platform;

namespace {

int32_t PickCodec(uint8_t b) {
  static const int32_t kCodecs[] = {kVoiceAlaw, kVoiceUlaw, kVoiceDvi4, kVoiceG726_24, kVoiceSilence};
  return b < 250 ? kCodecs[b % 5] : static_cast<int32_t>(b) - 252;  // -2..3: unknown and known numbers
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  alignas(8) static uint8_t state[kVoiceStateBytes];
  VOICE_DecReset(state, PickCodec(data[0]));
  tavro::fuzz::Chunks chunks(data + 1, size - 1);
  std::vector<uint8_t> payload, frame;
  int16_t pcm[kVoiceFrameSamples];
  while (chunks.Next(payload)) {
    if (payload.size() >= 2 && payload[0] == 0xFF) {
      VOICE_DecReset(state, PickCodec(payload[1]));
      continue;
    }
    frame.assign(kVoiceFrameHeaderBytes, 0);
    frame.insert(frame.end(), payload.begin(), payload.end());
    int16_t length = static_cast<int16_t>(payload.size());
    // The decoder reads at most the declared length, so an oversized one
    // comes with the bytes it may read.
    if (payload.size() == 1) {
      length = static_cast<int16_t>(payload[0] & 1 ? -1 - payload[0] : 700);
      if (length > 0) frame.resize(kVoiceFrameHeaderBytes + kVoiceMaxPayloadBytes);
    }
    const int32_t r = VOICE_DecodeFrame(state, frame.data(), pcm, &length);
    if (r < -1 || r > kVoiceFrameSamples || length != 2 * kVoiceFrameSamples) std::abort();
    tavro::fuzz::Touch(reinterpret_cast<const uint8_t *>(pcm), sizeof pcm);
  }
  VOICE_DecRelease(state);
  return 0;
}

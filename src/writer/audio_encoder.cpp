/*
 * Turns one frame of samples into payload bytes for the chosen codec, and maps codecs to their
 * names and header codes. One table answers the name and code lookups. PCM is written out here,
 * while the compressed codecs go through a single platform voice encoder, made in the constructor
 * and kept for the object's life, so frames should be passed in recording order.
 */
#include "writer/audio_encoder.h"

#include "platform/encode/voice_encoder.h"
#include "platform/voicedec.h"

namespace tavro::writer {

namespace {

// The voice encoder reads exactly one of its frames from the samples it gets.
static_assert(kAudioFrameSamples == platform::kVoiceFrameSamples);

struct CodecRow {
  AudioCodec codec;
  std::string_view name;
  int8_t code;
};

// Row order is the order in which AudioCodecNames lists the names.
constexpr CodecRow kCodecs[] = {
    {AudioCodec::None, "none", 0},
    {AudioCodec::Pcm, "pcm", 9},
    {AudioCodec::G711A, "g711a", 1},
    {AudioCodec::G711U, "g711u", 2},
    {AudioCodec::Adpcm, "adpcm", 8},
    {AudioCodec::G726, "g726", 4},
};

// The voice encoder's codec number of a compressed codec; -1 for the others.
int32_t VoiceCodec(AudioCodec codec) {
  // There is no default case, so a compiler that warns about unhandled enumerators points here
  // when a codec is added.
  switch (codec) {
    case AudioCodec::G711A: return platform::kVoiceAlaw;
    case AudioCodec::G711U: return platform::kVoiceUlaw;
    case AudioCodec::Adpcm: return platform::kVoiceDvi4;
    case AudioCodec::G726: return platform::kVoiceG726_24;
    case AudioCodec::None:
    case AudioCodec::Pcm: break;
  }
  return -1;
}

// Null for a value without a row; callers then fall back to "?" or code 0.
const CodecRow *Row(AudioCodec codec) {
  for (const CodecRow &row : kCodecs)
    if (row.codec == codec) return &row;
  return nullptr;
}

// Low byte first on any host: -2 is 0xFFFE and becomes FE FF.
void EncodePcm(std::span<const int16_t> samples, std::vector<uint8_t> &payload) {
  payload.resize(samples.size() * 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    const uint16_t s = static_cast<uint16_t>(samples[i]);
    payload[2 * i] = static_cast<uint8_t>(s & 0xFF);
    payload[2 * i + 1] = static_cast<uint8_t>(s >> 8);
  }
}

}  // namespace

std::string_view AudioCodecName(AudioCodec codec) {
  const CodecRow *row = Row(codec);
  return row ? row->name : std::string_view("?");
}

// The match is exact, including case; codec stays untouched when nothing matches.
bool ParseAudioCodec(std::string_view name, AudioCodec &codec) {
  for (const CodecRow &row : kCodecs) {
    if (row.name == name) {
      codec = row.codec;
      return true;
    }
  }
  return false;
}

std::string AudioCodecNames() {
  std::string names;
  for (const CodecRow &row : kCodecs) {
    if (!names.empty()) names += '|';
    names += row.name;
  }
  return names;
}

int8_t AudioCodecHeaderCode(AudioCodec codec) {
  const CodecRow *row = Row(codec);
  return row ? row->code : 0;
}

struct AudioEncoder::State {
  std::unique_ptr<platform::VoiceEncoder> voice;  // the compressed codecs
};

AudioEncoder::AudioEncoder(AudioCodec codec) : codec_(codec), state_(std::make_unique<State>()) {
  // For None and Pcm, voice stays null.
  if (VoiceCodec(codec) >= 0) state_->voice = std::make_unique<platform::VoiceEncoder>(VoiceCodec(codec));
}
// Defined here because unique_ptr needs the complete State to delete it.
AudioEncoder::~AudioEncoder() = default;

bool AudioEncoder::encode(std::span<const int16_t> samples, std::vector<uint8_t> &payload) {
  // The voice encoder gets a bare pointer without a count, so a short frame must be stopped here.
  // The payload is then left as it was.
  if (samples.size() != static_cast<size_t>(kAudioFrameSamples)) return false;
  switch (codec_) {
    case AudioCodec::Pcm:
      EncodePcm(samples, payload);
      return true;
    case AudioCodec::G711A:
    case AudioCodec::G711U:
    case AudioCodec::Adpcm:
    case AudioCodec::G726:
      return state_->voice && state_->voice->encode(samples.data(), payload);
    case AudioCodec::None:
      break;
  }
  return false;
}

}  // namespace tavro::writer

// Encodes the sound of a recording, one frame of 320 samples (40 ms of
// 16-bit mono at 8000 Hz) at a time, into an audio frame's payload and the
// codec code that goes into the low byte of the frame header's wWidth.
//
// To add a codec: a value in AudioCodec, a row in the table in
// audio_encoder.cpp (name, code), and its case in AudioEncoder::encode.
// Encoders that keep state between frames keep it in AudioEncoder.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::writer {

inline constexpr int kAudioSampleRate = 8000;
inline constexpr int kAudioFrameSamples = 320;
inline constexpr uint32_t kAudioFrameMs = 40;
inline constexpr uint64_t kAudioFrameUs = kAudioFrameMs * 1000ull;

enum class AudioCodec {
  None,  // no audio frames
  Pcm,   // raw 16-bit little-endian PCM, code 9, 640 bytes
  G711A,  // G.711 A-law, code 1, 320 bytes
  G711U,  // G.711 mu-law, code 2, 320 bytes
  Adpcm,  // IMA ADPCM in DVI4 blocks, code 8, 164 bytes
  G726,   // G.726 at 24 kbit/s, code 4, 120 bytes
};

// "none", "pcm", ...: the names the tools take.
std::string_view AudioCodecName(AudioCodec codec);
bool ParseAudioCodec(std::string_view name, AudioCodec &codec);
// Every name, separated by '|', for usage texts.
std::string AudioCodecNames();
// The code in the low byte of wWidth (0 for None).
int8_t AudioCodecHeaderCode(AudioCodec codec);

class AudioEncoder {
 public:
  explicit AudioEncoder(AudioCodec codec);
  ~AudioEncoder();
  AudioEncoder(const AudioEncoder &) = delete;
  AudioEncoder &operator=(const AudioEncoder &) = delete;

  AudioCodec codec() const { return codec_; }
  // Encodes exactly kAudioFrameSamples samples into payload (replaced).
  // False for the wrong sample count or None.
  bool encode(std::span<const int16_t> samples, std::vector<uint8_t> &payload);

 private:
  AudioCodec codec_;
  struct State;  // codecs with memory between frames keep it here
  std::unique_ptr<State> state_;
};

}  // namespace tavro::writer

// Encodes mono 16-bit PCM into AAC-LC with FFmpeg's own encoder, for sound
// tracks that every player takes (MP4 files in a browser or on a phone).
// Samples go in at any count; packets of 1024 samples come out, stamped in
// samples on the timeline the caller keeps (the first sample given is at
// `first_sample`). The encoder's priming delay makes the first packets'
// stamps negative; containers with edit lists hide it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tavro::platform {

struct AacPacket {
  std::span<const uint8_t> data;
  int64_t pts = 0;       // in samples
  int64_t duration = 0;  // in samples
};

class AacEncoder {
 public:
  using Sink = std::function<bool(const AacPacket &)>;

  AacEncoder();
  ~AacEncoder();
  AacEncoder(const AacEncoder &) = delete;
  AacEncoder &operator=(const AacEncoder &) = delete;

  // False with error() when the encoder is missing or refuses the settings.
  bool open(int sample_rate, int bit_rate);
  // The AudioSpecificConfig the container's sample description carries.
  std::vector<uint8_t> extradata() const;
  int frame_samples() const;

  // Sets where the next sample given lies on the timeline; only before the
  // first samples.
  void start_at(int64_t first_sample);
  // Appends samples; every whole packet made goes to sink. False when the
  // encoder or the sink failed.
  bool add(std::span<const int16_t> samples, const Sink &sink);
  // Appends n samples of silence (a gap in the recording's sound).
  bool add_silence(int64_t n, const Sink &sink);
  // Encodes what is left (padded to a whole packet) and drains the encoder;
  // the last packet's duration ends with the last sample given.
  bool finish(const Sink &sink);
  // The timeline position of the next sample to be given.
  int64_t next_sample() const;

  const std::string &error() const { return error_; }

 private:
  struct State;
  bool encode_frame(const Sink &sink, bool flush);
  bool drain(const Sink &sink);
  std::unique_ptr<State> state_;
  std::string error_;
};

}  // namespace tavro::platform

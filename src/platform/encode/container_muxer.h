// Writes H.264 access units (Annex B, as recordings hold them) and 16-bit
// PCM sound into an MP4 or Matroska file without re-encoding anything.
// Time stamps are milliseconds and must not go backwards within a track.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tavro::platform {

enum class ContainerFormat { Mp4, Matroska };

struct ContainerConfig {
  ContainerFormat format = ContainerFormat::Matroska;
  int width = 0;
  int height = 0;
  // SPS and PPS in Annex B form, from the first key frame.
  std::vector<uint8_t> video_headers;
  // Mono 16-bit little-endian PCM at this rate; 0 for no sound track.
  // MP4 takes no PCM here, so it never has a sound track.
  int pcm_rate = 0;
};

class ContainerMuxer {
 public:
  ContainerMuxer();
  ~ContainerMuxer();
  ContainerMuxer(const ContainerMuxer &) = delete;
  ContainerMuxer &operator=(const ContainerMuxer &) = delete;

  bool open(const std::string &path, const ContainerConfig &config);
  bool has_audio() const;
  // duration_ms: until the next picture (the last one's ends the file).
  bool write_video(std::span<const uint8_t> access_unit, int64_t ms, bool key, int64_t duration_ms);
  bool write_audio(std::span<const uint8_t> pcm, int64_t ms);
  // Finishes the file (index, durations); false if anything failed.
  bool close();

  const std::string &error() const { return error_; }

 private:
  struct State;
  bool write(int stream, std::span<const uint8_t> data, int64_t ms, int64_t duration, bool key);
  std::unique_ptr<State> state_;
  std::string error_;
};

}  // namespace tavro::platform

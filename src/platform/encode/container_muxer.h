// Writes H.264 access units (Annex B, as recordings hold them), mono 16-bit
// PCM sound and a text track into an MP4 or Matroska file. The video is
// never re-encoded; the sound goes in as PCM (Matroska) or is encoded to
// AAC (MP4 always, Matroska on request).
//
// Stamps are microseconds from the file's time 0 (its creation time). They
// must not go backwards within a track; video stamps before 0 are pictures
// a decoder needs but a player must not show: MP4 hides them with an edit
// list, Matroska (which has none) moves the whole file later so they fit.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tavro::platform {

enum class ContainerFormat { Mp4, Matroska };
enum class SoundCoding { Pcm, Aac };
struct AacPacket;

struct ContainerConfig {
  ContainerFormat format = ContainerFormat::Matroska;
  int width = 0;
  int height = 0;
  // SPS and PPS in Annex B form, from the first key frame.
  std::vector<uint8_t> video_headers;
  // The pictures' rate, when the source has a steady one (0: none given).
  // Matroska keeps it as the track's default duration.
  int frame_rate_num = 0;
  int frame_rate_den = 1;
  // Mono 16-bit little-endian PCM comes in at this rate; 0 for no sound
  // track. MP4 takes no PCM: its sound is always AAC.
  int sound_rate = 0;
  SoundCoding sound = SoundCoding::Pcm;
  int aac_bit_rate = 32000;
  // Seconds since 1970 (UTC) of time 0, with microseconds; none when
  // creation_second is negative.
  int64_t creation_second = -1;
  uint32_t creation_microsecond = 0;
  // A text track (write_text) besides the video and sound.
  bool text_track = false;
  // MP4: the index goes to the front once the file is done, so a player
  // can start while the file still downloads.
  bool faststart = true;
  // MP4 with faststart: how many samples (pictures, AAC packets, text
  // cues) the file will hold at most, when known. Room for the index is
  // then kept at the front and filled at the end, instead of writing the
  // whole file a second time to move the index there.
  uint64_t expected_samples = 0;
};

class ContainerMuxer {
 public:
  ContainerMuxer();
  ~ContainerMuxer();
  ContainerMuxer(const ContainerMuxer &) = delete;
  ContainerMuxer &operator=(const ContainerMuxer &) = delete;

  bool open(const std::string &path, const ContainerConfig &config);
  bool has_audio() const;
  // duration_us: until the next picture (the last one's ends the file).
  bool write_video(std::span<const uint8_t> access_unit, int64_t us, bool key, int64_t duration_us);
  // Sound from us on. A stamp later than where the sound so far ends is a
  // gap: AAC fills it with silence so the sound stays in step with the
  // pictures.
  bool write_audio(std::span<const uint8_t> pcm, int64_t us);
  // A cue of the text track, shown from us for duration_us.
  bool write_text(const std::string &text, int64_t us, int64_t duration_us);
  // Finishes the file (index, durations); false if anything failed.
  bool close();

  const std::string &error() const { return error_; }

 private:
  struct State;
  bool open_streams(const ContainerConfig &config);
  bool write(int stream, std::span<const uint8_t> data, int64_t pts, int64_t duration, bool key);
  bool write_aac(std::span<const uint8_t> pcm, int64_t us);
  bool write_aac_packet(int stream, const AacPacket &p);
  std::unique_ptr<State> state_;
  std::string error_;
};

}  // namespace tavro::platform

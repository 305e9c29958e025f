// Reads any media file FFmpeg's demuxers and decoders know, and hands out
// its first video stream as 4:2:0 pictures of a chosen size and its first
// audio stream as 16-bit mono samples at a chosen rate, in the order the
// file delivers them. Times are seconds from the file's own origin.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/encode/h264_encoder.h"

namespace tavro::platform {

struct MediaReaderConfig {
  int width = 0;   // 0: the source's width (made even)
  int height = 0;  // 0: the source's height (made even)
  int sample_rate = 8000;
  bool video = true;  // false: ignore the video stream
  bool audio = true;  // false: ignore the audio stream
  // Hand out the H.264 video as it is stored (Annex B access units) instead
  // of decoding it; width and height are then the source's own.
  bool copy_video = false;
};

// One thing the reader hands out; which fields are set depends on the item.
struct MediaItem {
  I420Picture picture;           // Picture
  std::vector<int16_t> samples;  // Sound
  std::vector<uint8_t> access_unit;  // Packet: Annex B
  bool key = false;                  // Packet: a place decoding can start
  double seconds = 0.0;  // Picture, Packet: its time; Sound: its first sample's
};

class MediaReader {
 public:
  enum class Item { Picture, Packet, Sound, End, Error };

  MediaReader();
  ~MediaReader();
  MediaReader(const MediaReader &) = delete;
  MediaReader &operator=(const MediaReader &) = delete;

  bool open(const std::string &path, const MediaReaderConfig &config);
  void close();

  bool has_video() const;
  bool has_audio() const;
  int width() const;   // of the pictures handed out
  int height() const;
  double frame_rate() const;  // the source's average, 0 when unknown
  double duration() const;    // seconds, 0 when unknown

  // The next item, in the order the file delivers them.
  Item next(MediaItem &item);
  // Copying: the SPS and PPS the stream's header holds (Annex B), if any.
  const std::vector<uint8_t> &video_headers() const;

  const std::string &error() const { return error_; }

 private:
  struct State;
  bool open_video(const MediaReaderConfig &config);
  bool open_copy(int index);
  bool take_copy(MediaItem &item);
  bool open_audio(const MediaReaderConfig &config);
  bool take_picture(I420Picture &picture, double &seconds);
  bool take_sound(std::vector<int16_t> &samples, double &seconds, bool flush);
  std::unique_ptr<State> state_;
  std::string error_;
};

}  // namespace tavro::platform

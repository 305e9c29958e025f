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
};

class MediaReader {
 public:
  enum class Item { Picture, Sound, End, Error };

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

  // The next decoded item. Picture: picture and seconds are set. Sound:
  // samples (replaced) and seconds of the first sample are set.
  Item next(I420Picture &picture, std::vector<int16_t> &samples, double &seconds);

  const std::string &error() const { return error_; }

 private:
  struct State;
  bool open_video(const MediaReaderConfig &config);
  bool open_audio(const MediaReaderConfig &config);
  bool take_picture(I420Picture &picture, double &seconds);
  bool take_sound(std::vector<int16_t> &samples, double &seconds, bool flush);
  std::unique_ptr<State> state_;
  std::string error_;
};

}  // namespace tavro::platform

// An H.264 encoder for writing recordings: one picture in, one access unit
// out, in Annex B byte-stream form with SPS and PPS in front of every key
// frame, so any key frame of a recording is a place where decoding can start.
//
// The settings are fixed for reproducible output: one thread, one slice, no
// B-frames, no look-ahead, key frames exactly every `gop` pictures. The same
// pictures give the same bytes on every machine with the same encoder build.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavro::platform {

// A 4:2:0 planar picture with tight planes: Y is width x height, U and V are
// (width / 2) x (height / 2). Width and height are even.
struct I420Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> y, u, v;

  void allocate(int w, int h);
};

struct H264EncoderConfig {
  int width = 704;
  int height = 576;
  int fps = 25;
  int gop = 25;   // key-frame interval in pictures
  int crf = 26;   // constant quality; lower is larger and better
};

struct EncodedPicture {
  std::vector<uint8_t> data;  // Annex B: 00 00 00 01 before each NAL unit
  bool key = false;
};

class H264Encoder {
 public:
  H264Encoder();
  ~H264Encoder();
  H264Encoder(const H264Encoder &) = delete;
  H264Encoder &operator=(const H264Encoder &) = delete;

  // False with error() set when the encoder is missing or refuses the
  // settings.
  bool open(const H264EncoderConfig &config);
  // Encodes the next picture (its size must be the configured one). With
  // these settings every picture comes out at once; a picture that does not
  // is a failure.
  bool encode(const I420Picture &picture, EncodedPicture &out);
  void close();

  const std::string &error() const { return error_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::string error_;
};

}  // namespace tavro::platform

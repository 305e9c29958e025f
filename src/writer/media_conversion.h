// Makes a recording from any media file FFmpeg reads: the video is decoded,
// scaled and encoded again as the recorder's H.264 (constant frame rate, key
// frames at a fixed interval, SPS/PPS before each), or H.264 without
// B-frames copied as it is on request; the sound is mixed down
// to mono, resampled to 8000 Hz and encoded frame by frame with the chosen
// audio coding. Stamps, numbers and frame order are those of a synthetic
// recording (synthetic_recording.h).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "writer/audio_encoder.h"
#include "writer/recording_writer.h"

namespace tavro::writer {

struct ConvertOptions {
  int width = 0;   // 0: the source's size, made even
  int height = 0;
  int fps = 0;     // 0: the source's rate, rounded (25 when unknown)
  int gop = 0;     // 0: one second of frames
  uint32_t max_duration_ms = 0;  // 0: the whole source
  bool video = true;              // false: leave the video out
  // Copy H.264 video as it is instead of encoding it again: its size,
  // stamps and key frames stay the source's (SPS and PPS are put before
  // key frames that lack them; frames before the first key frame are left
  // out). Sources with B-frames or other codings are refused.
  bool copy_video = false;
  AudioCodec audio = AudioCodec::Pcm;  // None: leave the sound out
  uint32_t start_second = 1700000000;
  uint32_t start_microsecond = 0;
  uint32_t first_frame_num = 0;
  int crf = 23;
  std::array<uint8_t, 20> sys_rest{};
};

struct ConvertResult {
  uint32_t stream_type = 0;
  uint32_t video_frames = 0, key_frames = 0, audio_frames = 0;
  int width = 0, height = 0, fps = 0;
};

// The checks the conversion makes first; an empty string when good.
std::string CheckConvertOptions(const ConvertOptions &options);

// Called now and then with (seconds done, seconds in all; 0 when unknown).
using ConvertProgress = std::function<void(double, double)>;

bool ConvertMedia(const std::string &input, RecordingWriter &out, const ConvertOptions &options,
                  ConvertResult *result = nullptr, std::string *error = nullptr,
                  const ConvertProgress &progress = {});
// Into a file; on failure the file is removed.
bool ConvertMediaFile(const std::string &input, const std::string &output, const ConvertOptions &options,
                      ConvertResult *result = nullptr, std::string *error = nullptr,
                      const ConvertProgress &progress = {});

}  // namespace tavro::writer

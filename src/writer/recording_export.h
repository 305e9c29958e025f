// Turns a recording into an MP4 or Matroska file without re-encoding the
// video: the access units are copied as they are, stamped with their time
// from the first key frame. The sound goes into a Matroska file's sound
// track as 16-bit PCM: raw PCM (code 9) as it is, the voice codings
// decoded; frames of an unknown coding are left out. MP4 files get no sound.
//
// Frames before the first key frame in the file cannot be decoded and are
// left out, and so are frames longer than the players take (512,000 bytes
// of video, 640 of audio). Every other video frame after the first key
// frame is kept: time stamps that go backwards (a recorder's clock set
// back) are moved to 1 ms after the previous one of their track, so the
// file stays playable.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/encode/container_muxer.h"

namespace tavro::writer {

struct ExportOptions {
  platform::ContainerFormat format = platform::ContainerFormat::Matroska;
  bool audio = true;  // false: never a sound track
};

struct ExportResult {
  uint32_t video_frames = 0;    // written
  uint32_t audio_frames = 0;    // written
  uint32_t skipped_frames = 0;  // before the first key frame, or audio not exported
  uint32_t restamped_frames = 0;
  bool audio_track = false;
  int width = 0, height = 0;
};

// Progress in bytes of the recording: (done, total).
using ExportProgress = std::function<void(uint64_t, uint64_t)>;

// False with error set when the recording has no system header or no key
// frame, or the output cannot be written; a failed output file is removed.
bool ExportRecording(const std::string &input, const std::string &output, const ExportOptions &options,
                     ExportResult *result = nullptr, std::string *error = nullptr,
                     const ExportProgress &progress = {});

}  // namespace tavro::writer

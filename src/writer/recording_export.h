// Turns a recording, or a clip of it by clock time, into an MP4 or Matroska
// file that common players take. The video is copied as it is, never
// re-encoded. The sound goes into MP4 as AAC and into Matroska as 16-bit
// PCM (or AAC on request): raw PCM as it is, the voice codings decoded;
// frames of an unknown coding are left out.
//
// Time 0 of the file is the recorder's clock at its first shown picture
// and is kept as the file's creation time; every picture keeps its clock
// as its stamp from there (gaps stay gaps), and a text track of the clock
// can go with it. A clip starts at the key frame at or before its start
// picture; MP4 hides the pictures before the start picture with an edit
// list, so players begin on it and its time 0 is that picture's clock.
// Matroska has no edit list: its clip shows them, from the key frame on,
// and its time 0 is the key frame's clock.
//
// Frames before the first key frame in the file cannot be decoded and are
// left out, and so are frames longer than the players take (512,000 bytes
// of video, 640 of audio). Every other video frame after the first key
// frame is kept: clocks that go backwards (a recorder's clock set back)
// are moved to 1 ms after the previous picture, so the file stays
// playable.
//
// The file is written under a temporary name in the output's folder and
// renamed when complete: a failed export leaves nothing under the output's
// name.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/encode/container_muxer.h"
#include "writer/clock_time.h"

namespace tavro::writer {

struct ExportOptions {
  platform::ContainerFormat format = platform::ContainerFormat::Matroska;
  bool audio = true;  // false: never a sound track
  // Matroska's sound coding; MP4's is always AAC.
  platform::SoundCoding matroska_sound = platform::SoundCoding::Pcm;
  int aac_bit_rate = 32000;
  ClockPoint from, to;     // the clip; not given: the whole recording
  bool clock_track = false;  // a text track showing each picture's clock
  // Encode the pictures from the start picture to the next key frame again
  // (libx264), so the file begins on the start picture in any container.
  bool exact = false;
};

struct ExportResult {
  uint32_t video_frames = 0;    // written
  uint32_t audio_frames = 0;    // written (in part, at the clip's ends)
  uint32_t skipped_frames = 0;  // before the first key frame, too long, or sound not exported
  uint32_t restamped_frames = 0;
  uint32_t reencoded_frames = 0;  // --exact
  bool audio_track = false;
  int width = 0, height = 0;
  int frame_rate_num = 0, frame_rate_den = 1;
  // The clip: the key frame it starts at, its first shown picture (time 0)
  // and its last, by frame number and clock, and its end on the clock.
  uint32_t key_frame_num = 0, first_frame_num = 0, last_frame_num = 0;
  int64_t key_us = 0, start_us = 0, last_us = 0, end_us = 0;
  // The clock at the file's time 0 (its creation time): start_us in MP4,
  // key_us in Matroska.
  int64_t zero_us = 0;
  // The bytes of the recording the file was made from: [begin, end).
  uint64_t source_begin = 0, source_end = 0;
  // The recording's clock range, for messages.
  int64_t recording_start_us = 0, recording_end_us = 0;
  // Set when --from/--to do not fit the recording (a usage error).
  bool bad_range = false;
  // Set when reading stopped at damage before the end: the file holds what
  // came before it and the export counts as failed.
  std::string stopped;
};

// Progress in bytes of the recording: (done, total).
using ExportProgress = std::function<void(uint64_t, uint64_t)>;

// False with error set when the recording has no system header or no key
// frame, the clip does not fit it (result->bad_range), or the output cannot
// be written. True when the file was written; result->stopped then says
// whether it holds the whole recording.
bool ExportRecording(const std::string &input, const std::string &output, const ExportOptions &options,
                     ExportResult *result = nullptr, std::string *error = nullptr,
                     const ExportProgress &progress = {});

}  // namespace tavro::writer

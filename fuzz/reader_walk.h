// What the file-reader targets do with a file once it is written: open it,
// read every frame with both readers, then try every lookup and seek around
// the totals and the index, rewind and read again. Nothing may crash, read
// outside a buffer, wrap a position or fail to end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "file/mp4_file.h"

namespace tavro::fuzz {

// A file of the fuzzer's own, removed when the fuzzer exits.
struct InputFile {
  std::string path;
  explicit InputFile(const char *name) {
    std::random_device rd;
    path = (std::filesystem::temp_directory_path() /
            (std::string(name) + "_" + std::to_string(rd()) + std::to_string(rd()) + ".rec"))
               .string();
  }
  ~InputFile() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

// Reads until the reader has nothing more; a dropped frame returns 0 once,
// so only a run of zeros ends it. The bound catches a reader that never
// ends (libFuzzer reports the slow input).
template <typename Read>
void ReadAll(Read read) {
  int zeros = 0;
  for (int i = 0; i < 200000 && zeros < 3; ++i) zeros = read() ? 0 : zeros + 1;
}

// `chosen` is one more value for the lookups, chosen by the input.
inline void WalkRecording(const std::string &path, uint32_t chosen) {
  static CMP4File *reader = new CMP4File();  // large: made once
  if (!reader->Open(path.c_str(), 0)) return;

  static std::vector<uint8_t> video(kMaxVideoPayload), audio(kMaxAudioPayload);
  uint32_t w = 0, h = 0, length = 0;
  FrameHead head{};
  auto read_video = [&] {
    const TAVRO_BOOL got = reader->ReadVideoFrame(&w, &h, video.data(), &length, &head);
    if (got && length > kMaxVideoPayload) __builtin_trap();
    return got;
  };
  auto read_audio = [&] {
    const TAVRO_BOOL got = reader->ReadAudioFrame(&length, audio.data(), &head);
    if (got && length > kMaxAudioPayload) __builtin_trap();
    return got;
  };
  ReadAll(read_video);
  ReadAll(read_audio);

  const uint32_t frames = reader->TotalFrames(), time = reader->TotalTime();
  // Each lookup walks the index, up to 36,000 entries: a few values around
  // the edges, and the chosen one.
  const uint32_t values[] = {0, 25, frames, frames + 1, time + 1, 0xFFFFFFFFu, chosen};
  for (const uint32_t mode : {kLookupFrameIndex, kLookupTime}) {
    for (const uint32_t v : values) {
      KeyFramePos e{};
      reader->GetPrevKeyFrame(v, mode, &e);
      reader->GetNextKeyFrame(v, mode, &e);
      reader->Lock();
      reader->GetKeyFrameEx(v, mode, &e);
      if (reader->SeekKeyFrame(v, mode)) {
        for (int i = 0; i < 3; ++i) read_video();
        reader->SyncAudioPos();
        for (int i = 0; i < 3; ++i) read_audio();
      }
    }
  }
  reader->Rewind();
  ReadAll(read_video);
  ReadAll(read_audio);
  reader->Close();
}

}  // namespace tavro::fuzz

// The recorded-file reader on arbitrary files: the input is written to a
// file, opened, and every frame is read with both readers, then every
// lookup and seek is tried around the totals and the index. Nothing may
// crash, read outside a buffer, wrap a position or fail to end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "file/mp4_file.h"

namespace {

using namespace tavro;

// The file the inputs are written to, removed when the fuzzer exits.
struct InputFile {
  std::string path;
  InputFile() {
    std::random_device rd;
    path = (std::filesystem::temp_directory_path() /
            ("fuzz_file_reader_" + std::to_string(rd()) + std::to_string(rd()) + ".rec"))
               .string();
  }
  ~InputFile() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

const std::string &InputPath() {
  static const InputFile file;
  return file.path;
}

// Reads until the reader has nothing more; a dropped frame returns 0 once,
// so only a run of zeros ends it. The bound catches a reader that never
// ends (libFuzzer reports the slow input).
template <typename Read>
void ReadAll(Read read) {
  int zeros = 0;
  for (int i = 0; i < 200000 && zeros < 3; ++i) zeros = read() ? 0 : zeros + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  {
    // Short inputs are padded to the smallest size that opens, so that the
    // fuzzer spends its time past the size check.
    std::vector<uint8_t> bytes(data, data + size);
    if (bytes.size() < kMinFileSize) bytes.resize(kMinFileSize, 0);
    std::ofstream out(InputPath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) return 0;
  }
  static CMP4File *reader = new CMP4File();  // large: made once
  if (!reader->Open(InputPath().c_str(), 0)) return 0;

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
  // the edges, and one the input chooses.
  uint32_t values[] = {0, 25, frames, frames + 1, time + 1, 0xFFFFFFFFu, 0};
  if (size >= 4) std::memcpy(&values[6], data + size - 4, 4);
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
  return 0;
}

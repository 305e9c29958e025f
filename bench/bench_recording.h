// The recording an end-to-end benchmark plays: the one named on its
// command line, or else a writer's recording of the test pattern (704 x
// 576, 25 fps, video only) made for the run and removed after it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "writer/synthetic_recording.h"

namespace bench {

class BenchRecording {
 public:
  // path empty: make one of `seconds` under the temporary directory.
  BenchRecording(const char *path, const std::string &stem, uint32_t seconds) {
    if (path) {
      path_ = path;
      return;
    }
    made_ = (std::filesystem::temp_directory_path() / (stem + ".rec")).string();
    tavro::writer::SynthOptions o;
    o.duration_ms = seconds * 1000;
    o.stream_type = tavro::kStreamVideo;
    o.audio = tavro::writer::AudioCodec::None;
    if (tavro::writer::SynthesizeRecordingFile(o, made_)) path_ = made_;
  }
  ~BenchRecording() {
    std::error_code ignored;
    if (!made_.empty()) std::filesystem::remove(made_, ignored);
  }
  BenchRecording(const BenchRecording &) = delete;
  BenchRecording &operator=(const BenchRecording &) = delete;

  // Empty when it could not be made.
  const std::string &path() const { return path_; }

 private:
  std::string path_, made_;
};

}  // namespace bench

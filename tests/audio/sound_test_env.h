// Choosing the audio output of a test process, and reading what it played.
//
// The output is picked when a sound device is created, from the
// environment, so a test sets it up before creating one and releases the
// device before reading the capture file (the disk output writes the file
// as it plays and closes it with the device).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tavro::test {

// No usable audio driver: the silent output must take over.
inline void UseNoAudioDevice() {
  setenv("SDL_AUDIODRIVER", "tavro-no-such-driver", 1);
  unsetenv("SDL_DISKAUDIOFILE");
}

// SDL's disk driver, at real-time pace, writing to a file of the test's own.
class DiskCapture {
 public:
  DiskCapture() {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char &c : name)
      if (c == '/') c = '_';
    path_ = (std::filesystem::temp_directory_path() /
             ("tavro_sound_" + std::to_string(getpid()) + "_" + name + ".raw"))
                .string();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", path_.c_str(), 1);
    unsetenv("SDL_DISKAUDIODELAY");
  }
  ~DiskCapture() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  DiskCapture(const DiskCapture &) = delete;
  DiskCapture &operator=(const DiskCapture &) = delete;

  const std::string &path() const { return path_; }

  // The samples played so far; call after the device was released.
  std::vector<int16_t> Read() const {
    std::ifstream in(path_, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                        (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    return samples;
  }

 private:
  std::string path_;
};

// Runs of equal samples: what blocks of constant value turn into.
struct Run {
  int16_t value;
  size_t start;
  size_t length;
};

inline std::vector<Run> Runs(const std::vector<int16_t> &s) {
  std::vector<Run> runs;
  for (size_t i = 0; i < s.size(); ++i) {
    if (!runs.empty() && runs.back().value == s[i])
      ++runs.back().length;
    else
      runs.push_back({s[i], i, 1});
  }
  return runs;
}

}  // namespace tavro::test

// What FFmpeg's own decoder makes of a file's video: one hash a picture, so
// two files can be compared picture for picture.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "support/run_command.h"

namespace tavro::writer::test {

// input_args are ffmpeg's input options and -i; empty when it fails.
inline std::vector<std::string> PictureHashes(const std::string &input_args) {
  std::string out;
  std::vector<std::string> hashes;
  if (tavro::test::RunCapture("ffmpeg -nostdin -v error " + input_args + " -map 0:v -f framemd5 - 2>/dev/null",
                              out) != 0)
    return hashes;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    hashes.push_back(line.substr(line.rfind(',') + 1));
  }
  return hashes;
}

}  // namespace tavro::writer::test

// The recordings the random-API stress opens and pushes: good ones made by
// the recording writer, damaged copies, and a name that does not exist,
// with what is known of each before it is opened.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stress/port_model.h"
#include "tavro_mp4play.h"

namespace tavro::test {

struct Fixtures {
  std::vector<std::string> files;  // good, damaged and missing recordings
  std::vector<FileFacts> facts;    // what is known of each before it is opened
  std::vector<uint8_t> stream;     // a good recording's bytes, pushed as a stream
  TavroSysHead stream_head{};      // its system header, given to the stream opens
};

// Writes them into dir; false with *error when that fails.
bool MakeFixtures(const std::string &dir, Fixtures *f, std::string *error);

std::vector<uint8_t> ReadAll(const std::string &path);

}  // namespace tavro::test

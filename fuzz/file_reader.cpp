// The recorded-file reader on arbitrary files: the input is the file. The
// recording mutator keeps frames whole and grows inputs by copying runs of
// frames, so that files pass the size checks, the tail scan's window and
// the index's limit, and damage lands between and inside frames.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

#include "reader_walk.h"
#include "recording_mutator.h"

namespace {

const std::string &InputPath() {
  static const tavro::fuzz::InputFile file("fuzz_file_reader");
  return file.path;
}

}  // namespace

TAVRO_FUZZ_RECORDING_MUTATOR(0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  {
    // Short inputs are padded to the smallest size that opens, so that the
    // fuzzer spends its time past the size check.
    std::vector<uint8_t> bytes(data, data + size);
    if (bytes.size() < tavro::kMinFileSize) bytes.resize(tavro::kMinFileSize, 0);
    std::ofstream out(InputPath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) return 0;
  }
  uint32_t chosen = 0;
  if (size >= 4) std::memcpy(&chosen, data + size - 4, 4);
  tavro::fuzz::WalkRecording(InputPath(), chosen);
  return 0;
}

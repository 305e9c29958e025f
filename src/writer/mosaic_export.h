// Several cameras in one picture on the recorder's clock: a 2x2, 3x3 or
// 4x4 grid, each cell showing its camera's latest picture at or before the
// clock of the output picture (black before its first picture and after
// its last one's end), scaled to the largest size among the cameras, with
// that picture's clock drawn in the cell. The result is encoded with
// libx264 at the cameras' highest rate; its sound is the first recording's
// that has sound. Time 0 is the clip's start on the clock (the file's
// creation time).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "writer/export_manifest.h"
#include "writer/recording_export.h"

namespace tavro::writer {

inline constexpr size_t kMaxMosaicCameras = 16;

struct MosaicResult {
  uint32_t pictures = 0;       // output pictures
  uint32_t audio_frames = 0;
  int grid = 0, width = 0, height = 0, fps = 0;
  int sound_from = -1;         // index of the recording the sound is from
  int64_t start_us = 0, end_us = 0;
  bool bad_range = false;      // --from/--to outside the cameras' clock range
  // The bytes of each recording the file was made from: [begin, end).
  std::vector<std::pair<uint64_t, uint64_t>> source_ranges;
};

// options.from/to: absolute clock points or offsets from the earliest
// camera's first picture; format, audio and aac_bit_rate as for an export.
bool ExportMosaic(const std::vector<std::string> &inputs, const std::string &output, const ExportOptions &options,
                  MosaicResult *result = nullptr, std::string *error = nullptr,
                  const ExportProgress &progress = {});

// Hashes a mosaic's output and every recording in it, for the manifest.
bool DescribeMosaic(const std::vector<std::string> &inputs, const std::string &output, const MosaicResult &result,
                    ManifestEntry &entry, std::string &error);

}  // namespace tavro::writer

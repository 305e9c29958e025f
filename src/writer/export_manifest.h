// The manifest of an export: for every file made, its SHA-256, size,
// duration and clock range, and for every recording it came from, that
// recording's SHA-256 and the byte range (with its own SHA-256) the file was
// made from. Anyone holding the files can check them against it again
// (VerifyManifest), and the recordings too where they are at hand.
//
// Paths are kept relative to the manifest's folder, so the manifest and the
// files it names can be handed over together.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "writer/recording_export.h"

namespace tavro::writer {

struct ManifestSource {
  std::string path;
  std::string sha256;
  uint64_t size = 0;
  uint64_t range_begin = 0, range_end = 0;
  std::string range_sha256;
};

struct ManifestEntry {
  std::string path;
  std::string sha256;
  uint64_t size = 0;
  double duration_s = 0;
  int64_t start_us = 0, end_us = 0;  // the recorder's clock
  bool complete = true;
  std::string stopped;  // why not complete
  std::vector<ManifestSource> sources;
};

// Hashes an export's output and source (paths as given here).
bool DescribeExport(const std::string &input, const std::string &output, const ExportResult &result,
                    ManifestEntry &entry, std::string &error);

// Writes the manifest (through a temporary name, like the exports).
bool WriteManifest(const std::string &path, const std::vector<ManifestEntry> &entries, std::string &error);
bool ReadManifest(const std::string &path, std::vector<ManifestEntry> &entries, std::string &error);

struct VerifyReport {
  uint32_t files_checked = 0;
  std::string mismatch;  // the first file that does not match, and how
};

// Checks every hash again, stopping at the first mismatch. False when the
// manifest cannot be read or a hash does not match (report.mismatch).
bool VerifyManifest(const std::string &path, VerifyReport &report, std::string &error);

}  // namespace tavro::writer

// Exports a whole archive: every recording given, and every recording in
// the folders given (searched recursively), into one output folder, a few
// at a time. One recording that fails fails alone; the others go on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "writer/export_manifest.h"
#include "writer/recording_export.h"

namespace tavro::writer {

struct BatchItem {
  std::string input, output;
};

// The recordings the inputs name, and the file each goes to in output_dir:
// a file given goes to output_dir/STEM.EXT, a file found in a folder to the
// same place below output_dir as below that folder. Folders give their
// *.rec and *.mp4 files (not hidden ones, not ones inside output_dir).
// Two recordings that would go to the same name get -2, -3 ... False with
// error set when an input does not exist.
bool CollectBatch(const std::vector<std::string> &inputs, const std::string &output_dir, const std::string &ext,
                  std::vector<BatchItem> &items, std::string &error);

struct BatchOutcome {
  BatchItem item;
  bool written = false;  // the output exists (perhaps only up to damage)
  bool ok = false;       // written, whole, and its manifest entry made if asked
  std::string error;     // why not ok
  ExportResult result;
  ManifestEntry entry;   // when a manifest is asked for
};

struct BatchStatus {
  uint32_t done = 0, failed = 0, total = 0;  // recordings
  uint64_t bytes_done = 0, bytes_total = 0;  // of the recordings
};

// Called from the workers, one call at a time.
using BatchProgress = std::function<void(const BatchStatus &)>;

// Runs the exports, `jobs` at once (0: one a core). outcomes come in the
// order of items.
void RunBatch(const std::vector<BatchItem> &items, const ExportOptions &options, unsigned jobs, bool manifest,
              std::vector<BatchOutcome> &outcomes, const BatchProgress &progress = {});

}  // namespace tavro::writer

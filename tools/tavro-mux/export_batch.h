// tavro-mux export --output-dir: the batch over an archive, with one
// progress line for the whole batch and a summary.
#pragma once

#include <string>
#include <vector>

#include "writer/recording_export.h"

namespace tavro::mux {

// The exit status: 0 all exported, 1 any failed, 2 bad usage.
int RunExportBatch(const std::vector<std::string> &inputs, const std::string &output_dir,
                   const writer::ExportOptions &options, unsigned jobs, const std::string &manifest);

}  // namespace tavro::mux

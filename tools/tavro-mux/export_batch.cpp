/*
 * Exports many recordings into one directory and reports on the whole. It refuses clock ranges a
 * batch cannot share, creates the directory, has CollectBatch pair inputs with outputs, and lets
 * RunBatch do the exports while a callback redraws one status line. The outcomes are then added up
 * into a summary, with a line for each failure, and the manifest, if asked for, is written last.
 */
#include "export_batch.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "commands.h"
#include "common/terminal.h"
#include "writer/batch_export.h"
#include "writer/clock_time.h"

namespace tavro::mux {

namespace {

// Decimal megabytes: 1,500,000 bytes print as 1.5 MB.
std::string Megabytes(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

}  // namespace

int RunExportBatch(const std::vector<std::string> &inputs, const std::string &output_dir,
                   const writer::ExportOptions &options, unsigned jobs, const std::string &manifest) {
  if (options.from.given || options.to.given) {
    // Offsets are the only clock points every recording of a batch has.
    if ((options.from.given && !options.from.offset) || (options.to.given && !options.to.offset))
      return CommandUsageError("export", "a batch takes --from/--to only as offsets (+90s) from each start");
  }
  std::error_code ec;
  std::filesystem::create_directories(output_dir, ec);
  if (ec) {
    std::fprintf(stderr, "tavro-mux export: cannot create %s: %s\n", output_dir.c_str(), ec.message().c_str());
    return kExitFailure;
  }
  std::vector<writer::BatchItem> items;
  std::string error;
  const char *ext = options.format == platform::ContainerFormat::Mp4 ? ".mp4" : ".mkv";
  if (!writer::CollectBatch(inputs, output_dir, ext, items, error)) return CommandUsageError("export", error);
  if (items.empty()) {
    std::fprintf(stderr, "tavro-mux export: no recordings (*.rec, *.mp4) found\n");
    return kExitFailure;
  }

  // One line for the whole batch, redrawn in place, only on a terminal.
  const bool shown = isatty(STDERR_FILENO);
  const auto began = std::chrono::steady_clock::now();
  // Set back a second so that the first status is drawn at once and not held by the 200 ms limit
  // below.
  auto last_drawn = began - std::chrono::seconds(1);
  const auto draw = [&](const writer::BatchStatus &s) {
    const auto now = std::chrono::steady_clock::now();
    // The limit does not apply once all recordings are done, so the line left on the screen shows
    // the final counts.
    if (!shown || (now - last_drawn < std::chrono::milliseconds(200) && s.done < s.total)) return;
    last_drawn = now;
    const double elapsed = std::chrono::duration<double>(now - began).count();
    std::string left = "--";
    // The time left assumes the speed so far: 2 MB of 8 MB in 10 s leaves 10 * 6 / 2 = 30 s,
    // passed on as 30,000,000 microseconds. The tests prevent a division by zero and an unsigned
    // difference that wraps.
    if (s.bytes_done > 0 && s.bytes_total >= s.bytes_done)
      left = writer::FormatDuration(static_cast<int64_t>(
          elapsed * static_cast<double>(s.bytes_total - s.bytes_done) / static_cast<double>(s.bytes_done) * 1e6));
    std::fprintf(stderr, "\rexporting: %u/%u recordings, %s of %s, %u failed, %s left   ", s.done, s.total,
                 Megabytes(s.bytes_done).c_str(), Megabytes(s.bytes_total).c_str(), s.failed, left.c_str());
    std::fflush(stderr);
  };
  std::vector<writer::BatchOutcome> outcomes;
  writer::RunBatch(items, options, jobs, !manifest.empty(), outcomes, draw);
  if (shown) std::fprintf(stderr, "\n");

  uint32_t failed = 0;
  uint64_t bytes = 0;
  std::vector<writer::ManifestEntry> entries;
  for (const writer::BatchOutcome &o : outcomes) {
    // written and ok are separate: a recording that failed partway can still have left a file. Its
    // bytes and manifest entry are counted here, while the summary counts it as failed and not as
    // exported.
    if (o.written) {
      if (!manifest.empty() && !o.entry.path.empty()) entries.push_back(o.entry);
      std::error_code size_ec;
      const uintmax_t n = std::filesystem::file_size(o.item.output, size_ec);
      if (!size_ec) bytes += n;
    }
    if (!o.ok) {
      ++failed;
      std::fprintf(stderr, "tavro-mux export: %s: %s%s\n", o.item.input.c_str(), o.error.c_str(),
                   o.written ? "; the part before it is exported" : "");
    }
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::printf("%zu recordings: %zu exported, %u failed; %s written to %s in %.1f s\n", outcomes.size(),
              outcomes.size() - failed, failed, Megabytes(bytes).c_str(), output_dir.c_str(), elapsed);
  // A manifest that cannot be written fails the run even when every recording was exported; the
  // exported files stay.
  if (!manifest.empty() && !writer::WriteManifest(manifest, entries, error)) {
    std::fprintf(stderr, "tavro-mux export: manifest: %s\n", error.c_str());
    return kExitFailure;
  }
  return failed ? kExitFailure : kExitOk;
}

}  // namespace tavro::mux

/*
 * Plans and runs the export of many recordings. CollectBatch first fixes the whole list of inputs
 * and distinct outputs; RunBatch then lets several threads draw items from a shared atomic index.
 * Each worker fills the outcome slot of its own item without a lock, while the common status and
 * the progress callback sit behind one mutex.
 */
#include "writer/batch_export.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

namespace tavro::writer {

namespace fs = std::filesystem;

namespace {

// Extensions match in any case, so CAM.REC counts. This filter applies to files found in folders,
// not to files named directly.
bool IsRecordingName(const fs::path &p) {
  const std::string name = p.filename().string();
  if (name.empty() || name[0] == '.') return false;
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".rec" || ext == ".mp4";
}

// Whether p lies inside dir (or is it).
bool Inside(const fs::path &p, const fs::path &dir) {
  // Compares text only, so both paths must be in Normal's form: /a/b seen from /a is "b", /c seen
  // from /a is "../c".
  const fs::path rel = p.lexically_relative(dir);
  return !rel.empty() && *rel.begin() != "..";
}

fs::path Normal(const std::string &path) {
  std::error_code ec;
  const fs::path p = fs::absolute(path, ec);
  return (ec ? fs::path(path) : p).lexically_normal();
}

}  // namespace

bool CollectBatch(const std::vector<std::string> &inputs, const std::string &output_dir, const std::string &ext,
                  std::vector<BatchItem> &items, std::string &error) {
  items.clear();
  const fs::path out_dir = Normal(output_dir);
  std::set<std::string> taken;
  // Gives the input a target not yet used in this batch. With ext ".mp4", x/cam.rec and y/cam.mp4
  // named directly become cam.mp4 and cam-2.mp4. The numbered name appends ext as it is, so ext
  // must bring its dot. Files already on disk are not considered.
  const auto add = [&](const fs::path &input, fs::path relative) {
    relative.replace_extension(ext);
    fs::path target = out_dir / relative;
    for (int n = 2; taken.count(target.string()); ++n)
      target = out_dir / relative.parent_path() / (relative.stem().string() + "-" + std::to_string(n) + ext);
    taken.insert(target.string());
    items.push_back({input.string(), target.string()});
  };
  for (const std::string &input : inputs) {
    std::error_code ec;
    const fs::file_status st = fs::status(input, ec);
    if (ec || !fs::exists(st)) {
      error = "no such file or folder: " + input;
      return false;
    }
    if (!fs::is_directory(st)) {
      add(fs::path(input), fs::path(input).filename());
      continue;
    }
    const fs::path root = Normal(input);
    std::vector<fs::path> found;
    // An error in increment ends the loop and is reported after it.
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const fs::path p = it->path();
      // Keeps earlier exports from being taken as input when the output folder lies below the
      // searched one.
      if (it->is_directory() && (Inside(p, out_dir) || p.filename().string().starts_with("."))) {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file() && IsRecordingName(p)) found.push_back(p);
    }
    if (ec) {
      error = "cannot list " + input + ": " + ec.message();
      return false;
    }
    // Directory order is unspecified; sorting makes the numbering of clashing names repeatable.
    std::sort(found.begin(), found.end());
    for (const fs::path &p : found) add(p, p.lexically_relative(root));
  }
  return true;
}

void RunBatch(const std::vector<BatchItem> &items, const ExportOptions &options, unsigned jobs, bool manifest,
              std::vector<BatchOutcome> &outcomes, const BatchProgress &progress) {
  // Sized before any thread starts, so the slots never move while workers write to them.
  outcomes.assign(items.size(), {});
  BatchStatus status;
  status.total = static_cast<uint32_t>(items.size());
  std::vector<uint64_t> sizes(items.size(), 0);
  for (size_t i = 0; i < items.size(); ++i) {
    std::error_code ec;
    const uintmax_t n = fs::file_size(items[i].input, ec);
    // A size that cannot be read counts as 0 and does not stop the batch.
    sizes[i] = ec ? 0 : n;
    status.bytes_total += sizes[i];
  }
  std::mutex lock;  // status and the progress calls
  std::atomic<size_t> next{0};
  // The callback runs with the lock held, so a slow one holds up the other workers' reports.
  const auto report = [&](uint64_t add_bytes, bool finished, bool failed) {
    std::lock_guard<std::mutex> hold(lock);
    status.bytes_done += add_bytes;
    if (finished) ++status.done;
    if (failed) ++status.failed;
    if (progress) progress(status);
  };
  const auto work = [&] {
    // The atomic increment hands each index to exactly one worker.
    for (size_t i = next++; i < items.size(); i = next++) {
      BatchOutcome &o = outcomes[i];
      o.item = items[i];
      uint64_t counted = 0;
      const ExportProgress on_bytes = [&](uint64_t done, uint64_t) {
        // Bytes of this recording not yet counted, at most once a megabyte.
        if (done > counted + (1u << 20)) {
          report(done - counted, false, false);
          counted = done;
        }
      };
      std::error_code ec;
      // The error code is not examined; the export that follows decides the outcome.
      fs::create_directories(fs::path(o.item.output).parent_path(), ec);
      o.written = ExportRecording(o.item.input, o.item.output, options, &o.result, &o.error, on_bytes);
      o.ok = o.written && o.result.stopped.empty();
      if (o.written && !o.result.stopped.empty()) o.error = o.result.stopped;
      // A recording that stopped early still gets its manifest entry, for the part that was
      // written.
      if (o.written && manifest) {
        std::string why;
        if (!DescribeExport(o.item.input, o.item.output, o.result, o.entry, why)) {
          o.ok = false;
          o.error = "manifest: " + why;
        }
      }
      // Adds what the megabyte steps left out: of 3000000 bytes with 2200000 counted, 800000.
      report(sizes[i] > counted ? sizes[i] - counted : 0, true, !o.ok);
    }
  };
  // hardware_concurrency may answer 0, hence the minimum of one.
  if (jobs == 0) jobs = std::max(1u, std::thread::hardware_concurrency());
  jobs = std::min<unsigned>(jobs, static_cast<unsigned>(std::max<size_t>(items.size(), 1)));
  std::vector<std::thread> workers;
  // The calling thread is a worker as well, so jobs - 1 threads are started. All are joined before
  // returning because they use this function's locals.
  for (unsigned j = 1; j < jobs; ++j) workers.emplace_back(work);
  work();
  for (std::thread &t : workers) t.join();
}

}  // namespace tavro::writer

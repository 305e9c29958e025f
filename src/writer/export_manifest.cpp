/*
 * Turns finished exports into a JSON manifest and checks files against one later. DescribeExport
 * hashes an output and its source into an entry, WriteManifest stores the entries, and
 * VerifyManifest gets them back through ReadManifest and hashes the named files again. Paths are
 * made relative to the manifest's folder on writing and resolved against that folder on reading,
 * so both directions must use the same base.
 */
#include "writer/export_manifest.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "writer/clock_time.h"
#include "writer/file_hash.h"
#include "writer/json_value.h"
#include "writer/staged_output.h"

namespace tavro::writer {

namespace fs = std::filesystem;

namespace {

constexpr const char *kKind = "tavro-mux export manifest";

// Falls back to the path as given when fs::absolute reports an error.
fs::path Absolute(const std::string &path) {
  std::error_code ec;
  const fs::path p = fs::absolute(path, ec);
  return ec ? fs::path(path) : p.lexically_normal();
}

// The path as the manifest keeps it: from the manifest's folder.
std::string FromManifest(const std::string &path, const fs::path &manifest_dir) {
  // For a manifest in /a/out, the file /a/rec/x becomes ../rec/x, with forward slashes on every
  // platform.
  return Absolute(path).lexically_relative(manifest_dir).generic_string();
}

// Undoes FromManifest: ../rec/x under /a/out gives /a/rec/x again. An absolute path in the
// manifest is kept and not joined to the folder.
std::string Resolve(const std::string &kept, const fs::path &manifest_dir) {
  const fs::path p(kept);
  return (p.is_absolute() ? p : manifest_dir / p).lexically_normal().string();
}

std::string Number(uint64_t v) { return std::to_string(v); }

}  // namespace

bool DescribeExport(const std::string &input, const std::string &output, const ExportResult &result,
                    ManifestEntry &entry, std::string &error) {
  FileHashes out, in;
  if (!HashFile(output, out, error)) return false;
  // One call gives both the whole-file hash and the hash of the range the export was made from.
  if (!HashFile(input, in, error, result.source_begin, result.source_end)) return false;
  // Reset only after both hashes succeed, so a failure leaves the caller's entry as it was.
  entry = ManifestEntry{};
  entry.path = output;
  entry.sha256 = out.whole;
  entry.size = out.size;
  entry.start_us = result.zero_us;
  entry.end_us = result.end_us;
  entry.duration_s = static_cast<double>(result.end_us - result.zero_us) / 1e6;
  entry.complete = result.stopped.empty();
  entry.stopped = result.stopped;
  ManifestSource source;
  source.path = input;
  source.sha256 = in.whole;
  source.size = in.size;
  source.range_begin = result.source_begin;
  source.range_end = result.source_end;
  source.range_sha256 = in.range;
  entry.sources.push_back(source);
  return true;
}

bool WriteManifest(const std::string &path, const std::vector<ManifestEntry> &entries, std::string &error) {
  const fs::path dir = Absolute(path).parent_path();
  std::ostringstream j;
  j << "{\n  \"kind\": " << JsonQuote(kKind) << ",\n  \"version\": 1,\n  \"outputs\": [";
  for (size_t i = 0; i < entries.size(); ++i) {
    const ManifestEntry &e = entries[i];
    char duration[32];
    // Fixed notation keeps the microseconds: the stream's default of six significant digits would
    // turn 3725.123456 into 3725.12.
    std::snprintf(duration, sizeof duration, "%.6f", e.duration_s);
    j << (i ? "," : "") << "\n    {\n      \"file\": " << JsonQuote(FromManifest(e.path, dir))
      << ",\n      \"sha256\": " << JsonQuote(e.sha256) << ",\n      \"size\": " << Number(e.size)
      << ",\n      \"duration\": " << duration << ",\n      \"clock_start\": " << JsonQuote(FormatClock(e.start_us))
      << ",\n      \"clock_end\": " << JsonQuote(FormatClock(e.end_us))
      << ",\n      \"clock_start_us\": " << e.start_us << ",\n      \"clock_end_us\": " << e.end_us
      << ",\n      \"complete\": " << (e.complete ? "true" : "false");
    if (!e.stopped.empty()) j << ",\n      \"stopped\": " << JsonQuote(e.stopped);
    j << ",\n      \"sources\": [";
    for (size_t k = 0; k < e.sources.size(); ++k) {
      const ManifestSource &s = e.sources[k];
      j << (k ? "," : "") << "\n        {\"file\": " << JsonQuote(FromManifest(s.path, dir))
        << ", \"sha256\": " << JsonQuote(s.sha256) << ", \"size\": " << Number(s.size) << ",\n         \"byte_range\": ["
        << Number(s.range_begin) << ", " << Number(s.range_end) << "], \"byte_range_sha256\": "
        << JsonQuote(s.range_sha256) << "}";
    }
    j << "\n      ]\n    }";
  }
  j << "\n  ]\n}\n";
  StagedOutput staged(path);
  {
    std::ofstream out(staged.temp_path(), std::ios::binary);
    out << j.str();
    out.flush();
    // The flush pushes buffered text out before the state is tested, so a failed write shows up
    // here. The end of the block then closes the file before commit.
    if (!out) {
      error = "cannot write " + path;
      return false;
    }
  }
  return staged.commit(error);
}

bool ReadManifest(const std::string &path, std::vector<ManifestEntry> &entries, std::string &error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  JsonValue root;
  if (!ParseJson(text.str(), root, error)) {
    error = path + ": " + error;
    return false;
  }
  // A missing member reads as a null value with empty text and no items, so these lookups need no
  // presence checks.
  if (root["kind"].text != kKind || root["outputs"].kind != JsonValue::Kind::Array) {
    error = path + " is no export manifest";
    return false;
  }
  const fs::path dir = Absolute(path).parent_path();
  // Duration and clock range are not read back below, so those fields keep their defaults.
  entries.clear();
  for (const JsonValue &o : root["outputs"].items) {
    ManifestEntry e;
    e.path = Resolve(o["file"].text, dir);
    e.sha256 = o["sha256"].text;
    // The file name is tested as kept, because Resolve turns an empty one into the folder itself.
    // 64 is the length of a SHA-256 in hex.
    bool good = !o["file"].text.empty() && e.sha256.size() == 64 && o["size"].as_uint(e.size);
    e.complete = o["complete"].boolean;
    e.stopped = o["stopped"].text;
    for (const JsonValue &s : o["sources"].items) {
      ManifestSource src;
      src.path = Resolve(s["file"].text, dir);
      src.sha256 = s["sha256"].text;
      src.range_sha256 = s["byte_range_sha256"].text;
      const JsonValue &range = s["byte_range"];
      // The test for two items comes before the index accesses and guards them.
      good = good && !s["file"].text.empty() && s["size"].as_uint(src.size) && range.items.size() == 2 &&
             range.items[0].as_uint(src.range_begin) && range.items[1].as_uint(src.range_end);
      e.sources.push_back(src);
    }
    if (!good) {
      error = path + ": an output's entry lacks its file, size or hash";
      return false;
    }
    entries.push_back(e);
  }
  return true;
}

bool VerifyManifest(const std::string &path, VerifyReport &report, std::string &error) {
  report = VerifyReport{};
  std::vector<ManifestEntry> entries;
  if (!ReadManifest(path, entries, error)) return false;
  const auto check = [&](const std::string &file, uint64_t size, const std::string &sha, uint64_t begin,
                         uint64_t end, const std::string &range_sha) {
    FileHashes h;
    std::string why;
    // An unreadable file counts as a mismatch and goes into report; error is left for a manifest
    // that cannot be used.
    if (!HashFile(file, h, why, begin, end)) {
      report.mismatch = file + ": " + why;
    } else if (h.size != size) {
      report.mismatch = file + ": " + std::to_string(h.size) + " bytes, the manifest says " + std::to_string(size);
    } else if (h.whole != sha) {
      report.mismatch = file + ": SHA-256 " + h.whole + ", the manifest says " + sha;
    } else if (end > begin && h.range != range_sha) {
      report.mismatch = file + ": bytes " + std::to_string(begin) + ".." + std::to_string(end) + " have SHA-256 " +
                        h.range + ", the manifest says " + range_sha;
    }
    // Counted even on a mismatch. A recording shared by two outputs is hashed and counted twice.
    ++report.files_checked;
    return report.mismatch.empty();
  };
  for (const ManifestEntry &e : entries) {
    // Outputs have no byte range; 0, 0 turns the range hash off.
    if (!check(e.path, e.size, e.sha256, 0, 0, "")) return false;
    for (const ManifestSource &s : e.sources)
      if (!check(s.path, s.size, s.sha256, s.range_begin, s.range_end, s.range_sha256)) return false;
  }
  return true;
}

}  // namespace tavro::writer

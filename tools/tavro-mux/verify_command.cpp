/*
 * Checks the files named by one export manifest and reports the outcome as text and exit status.
 * RunVerify only reads the arguments; VerifyManifest does the checking and fills either the report
 * or the error text.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "writer/export_manifest.h"

namespace tavro::mux {

void PrintVerifyUsage() {
  std::printf(
      "usage: tavro-mux verify MANIFEST\n"
      "Checks every file an export manifest names against it again: its size and\n"
      "SHA-256, and for the recordings it came from, the SHA-256 of the whole\n"
      "recording and of the bytes the export was made from. Paths are taken from\n"
      "the manifest's folder.\n"
      "\n"
      "  -h, --help              this text\n"
      "\n"
      "exit status: 0 every file matches; 1 a file differs or is missing (the\n"
      "first one is named), or the manifest cannot be read; 2 bad usage\n");
}

int RunVerify(const std::vector<std::string> &args) {
  std::string manifest;
  for (const std::string &arg : args) {
    if (arg == "-h" || arg == "--help") {
      PrintVerifyUsage();
      return kExitOk;
    }
    if (!arg.empty() && arg[0] == '-') return CommandUsageError("verify", "unknown option " + arg);
    // An empty manifest string means none has been seen yet, so a second path is refused instead
    // of replacing the first.
    if (!manifest.empty()) return CommandUsageError("verify", "more than one manifest given");
    manifest = arg;
  }
  if (manifest.empty()) return CommandUsageError("verify", "no manifest given");
  writer::VerifyReport report;
  std::string error;
  if (!writer::VerifyManifest(manifest, report, error)) {
    // Both outcomes return kExitFailure, and the text tells them apart: mismatch is filled when a
    // file failed the check, otherwise error says why the check could not be done.
    if (!report.mismatch.empty())
      std::fprintf(stderr, "tavro-mux verify: MISMATCH %s\n", report.mismatch.c_str());
    else
      std::fprintf(stderr, "tavro-mux verify: %s\n", error.c_str());
    return kExitFailure;
  }
  std::printf("%s: %u files match\n", manifest.c_str(), report.files_checked);
  return kExitOk;
}

}  // namespace tavro::mux

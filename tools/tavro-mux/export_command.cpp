#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "progress_bar.h"
#include "writer/recording_export.h"

namespace tavro::mux {

namespace {

bool EndsWith(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool ParseFormat(const std::string &name, platform::ContainerFormat &format) {
  if (name == "mp4") {
    format = platform::ContainerFormat::Mp4;
  } else if (name == "mkv" || name == "matroska") {
    format = platform::ContainerFormat::Matroska;
  } else {
    return false;
  }
  return true;
}

int UsageError(const std::string &what) { return CommandUsageError("export", what); }

}  // namespace

void PrintExportUsage() {
  std::printf(
      "usage: tavro-mux export FILE -o OUTPUT [OPTIONS]\n"
      "Copies a recording's H.264 video, without re-encoding, into an MP4 or\n"
      "Matroska file, stamped from the first key frame. Matroska files also get\n"
      "the sound, decoded to 16-bit PCM; frames before the first key frame are\n"
      "left out.\n"
      "\n"
      "  -o, --output OUTPUT     the file to write (replaced if it exists)\n"
      "  --format mp4|mkv        container (default: from OUTPUT's extension)\n"
      "  --no-audio              leave the sound out\n"
      "  -h, --help              this text\n");
}

int RunExport(const std::vector<std::string> &args) {
  std::string input, output, format_name;
  writer::ExportOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &arg = args[i];
    if (arg == "-h" || arg == "--help") {
      PrintExportUsage();
      return kExitOk;
    }
    if (arg == "--no-audio") {
      options.audio = false;
    } else if (arg == "-o" || arg == "--output" || arg == "--format") {
      if (i + 1 >= args.size()) return UsageError("missing value after " + arg);
      (arg == "--format" ? format_name : output) = args[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      return UsageError("unknown option " + arg);
    } else if (input.empty()) {
      input = arg;
    } else {
      return UsageError("more than one recording given");
    }
  }
  if (input.empty()) return UsageError("no recording given");
  if (output.empty()) return UsageError("no output file (-o OUTPUT)");
  if (format_name.empty()) format_name = EndsWith(output, ".mp4") ? "mp4" : EndsWith(output, ".mkv") ? "mkv" : "";
  if (format_name.empty()) return UsageError("cannot tell the container from " + output + "; give --format");
  if (!ParseFormat(format_name, options.format)) return UsageError("unknown format " + format_name);

  ProgressBar bar("exporting " + input);
  writer::ExportResult result;
  std::string error;
  const bool ok = writer::ExportRecording(input, output, options, &result, &error,
                                          [&](uint64_t done, uint64_t total) { bar.update(done, total); });
  bar.finish();
  if (!ok) {
    std::fprintf(stderr, "tavro-mux export: %s\n", error.c_str());
    return kExitFailure;
  }
  std::printf("%s: %u video frames (%dx%d), %u audio frames%s, %u left out, %u restamped\n", output.c_str(),
              result.video_frames, result.width, result.height, result.audio_frames,
              result.audio_track ? "" : " (no sound track)", result.skipped_frames, result.restamped_frames);
  return kExitOk;
}

}  // namespace tavro::mux

/*
 * Turns the arguments of the export command into checked options, then exports one recording, lays
 * several out as a mosaic, or hands a list to the batch exporter. ParseArgs fills an ExportArgs
 * without judging combinations; RunExport settles the output and the container and only then picks
 * the path, so each path finds both decided. The single and mosaic paths share one pattern: export
 * under a progress bar, report, then write the manifest if asked. Results go to standard output,
 * errors to standard error, and the returned int becomes the exit status.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "arguments.h"
#include "commands.h"
#include "platform/encode/av_error.h"
#include "export_batch.h"
#include "progress_bar.h"
#include "writer/clock_time.h"
#include "writer/export_manifest.h"
#include "writer/mosaic_export.h"
#include "writer/recording_export.h"

namespace tavro::mux {

namespace {

using platform::ContainerFormat;

bool EndsWith(const std::string &s, const std::string &tail) {
  // The size test has to come first: with a tail longer than s the subtraction would wrap and
  // compare would throw. For clip.mp4 and .mp4 it compares from position 8 - 4 = 4.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool ParseFormat(const std::string &name, ContainerFormat &format) {
  if (name == "mp4") {
    format = ContainerFormat::Mp4;
  } else if (name == "mkv" || name == "matroska") {
    format = ContainerFormat::Matroska;
  } else {
    return false;
  }
  return true;
}

// "32000", "32k".
bool ParseBitRate(const std::string &text, int &bits) {
  const bool kilo = !text.empty() && (text.back() == 'k' || text.back() == 'K');
  int value = 0;
  if (!ParseNumber(kilo ? text.substr(0, text.size() - 1) : text, value)) return false;
  // 32k becomes 32 * 1000 = 32000, while 4k becomes 4000 and fails the range below. bits is
  // written before that test, so it holds a usable rate only when the function returns true.
  bits = kilo ? value * 1000 : value;
  return bits >= 8000 && bits <= 256000;
}

int UsageError(const std::string &what) { return CommandUsageError("export", what); }

std::string RateText(int num, int den) {
  // 25/1 prints as 25 fps and 30000/1001 as 29.970 fps; a numerator of zero or less is put in
  // words before any division.
  if (num <= 0) return "no steady rate";
  char text[32];
  if (den == 1)
    std::snprintf(text, sizeof text, "%d fps", num);
  else
    std::snprintf(text, sizeof text, "%.3f fps", static_cast<double>(num) / den);
  return text;
}

void PrintResult(const std::string &output, const writer::ExportResult &r, bool aac) {
  using writer::FormatClock;
  // True when the file's time 0 sits on a key frame earlier than the first picture of the clip.
  // With the key frame at 10 s and the start at 12 s, a zero_us of 10 s puts the note on the key
  // frame and one of 12 s puts it on the first picture.
  const bool shown_from_key = r.zero_us == r.key_us && r.key_us != r.start_us;
  std::printf("start: key frame #%u at %s%s; first picture #%u at %s%s\n", r.key_frame_num,
              FormatClock(r.key_us).c_str(), shown_from_key ? " (time 0: Matroska shows the clip from it)" : "",
              r.first_frame_num, FormatClock(r.start_us).c_str(), shown_from_key ? "" : " (time 0)");
  std::printf("end:   last picture #%u at %s; the clip ends at %s\n", r.last_frame_num,
              FormatClock(r.last_us).c_str(), FormatClock(r.end_us).c_str());
  std::printf("%s: %u video frames (%dx%d, %s; %u encoded again), %u audio frames (%s), %u left out, %u restamped\n",
              output.c_str(), r.video_frames, r.width, r.height, RateText(r.frame_rate_num, r.frame_rate_den).c_str(),
              r.reencoded_frames, r.audio_frames, r.audio_track ? (aac ? "AAC" : "PCM") : "no sound track",
              r.skipped_frames, r.restamped_frames);
}

// Filled by ParseArgs and completed by RunExport, which sets options.format. An empty string, or 0
// in jobs, means the option was not given, so the later checks need no separate flags.
struct ExportArgs {
  std::vector<std::string> inputs;
  std::string output, output_dir, format_name, manifest;
  writer::ExportOptions options;
  unsigned jobs = 0;
  bool mosaic = false;
};

// 0 when parsed; else the exit status to return.
int ParseArgs(const std::vector<std::string> &args, ExportArgs &a, bool &help) {
  help = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &arg = args[i];
    // Takes the next argument as the option's value, even one that begins with a dash, and steps i
    // past it so the loop does not read it again. At the end of the list it returns false and
    // changes nothing.
    auto value = [&](std::string &into) {
      if (i + 1 >= args.size()) return false;
      into = args[++i];
      return true;
    };
    std::string v;
    if (arg == "-h" || arg == "--help") {
      help = true;
      return 0;
    } else if (arg == "--no-audio") {
      a.options.audio = false;
    } else if (arg == "--mosaic") {
      a.mosaic = true;
    } else if (arg == "--exact") {
      a.options.exact = true;
    } else if (arg == "--timecode") {
      a.options.clock_track = true;
    } else if (arg == "-o" || arg == "--output" || arg == "--format" || arg == "--output-dir" ||
               arg == "--manifest") {
      // Binds to the field the option names, so one missing-value check serves all five spellings.
      // A repeated option overwrites its earlier value.
      std::string &into = arg == "--format" ? a.format_name
                          : arg == "--output-dir" ? a.output_dir
                          : arg == "--manifest" ? a.manifest
                                                : a.output;
      if (!value(into)) return UsageError("missing value after " + arg);
    } else if (arg == "--audio") {
      if (!value(v)) return UsageError("missing value after " + arg);
      if (v == "aac") a.options.matroska_sound = platform::SoundCoding::Aac;
      else if (v == "pcm") a.options.matroska_sound = platform::SoundCoding::Pcm;
      else return UsageError("--audio takes pcm or aac, not " + v);
    } else if (arg == "--audio-bitrate") {
      if (!value(v) || !ParseBitRate(v, a.options.aac_bit_rate))
        return UsageError("--audio-bitrate takes bits per second from 8000 to 256000 (or 8k .. 256k)");
    } else if (arg == "--from" || arg == "--to") {
      if (!value(v)) return UsageError("missing value after " + arg);
      // Only the form of the time is checked here. Whether it falls inside the recording is known
      // once that is read, and comes back as bad_range in the result.
      if (!writer::ParseClockPoint(v, arg == "--from" ? a.options.from : a.options.to))
        return UsageError(arg + " " + v +
                          ": not a clock time (2026-12-25T21:30:00Z, seconds of the recorder's clock, or +90s)");
    } else if (arg == "--jobs" || arg == "-j") {
      // 0 is refused because jobs uses it for not given.
      if (!value(v) || !ParseNumber(v, a.jobs) || a.jobs == 0 || a.jobs > 256)
        return UsageError(arg + " takes a number from 1 to 256");
    } else if (!arg.empty() && arg[0] == '-') {
      return UsageError("unknown option " + arg);
    } else {
      // How many inputs are allowed depends on the mode, which a later argument may still change,
      // so the count is checked after parsing.
      a.inputs.push_back(arg);
    }
  }
  return 0;
}

// Relies on RunExport having made sure that exactly one of output and output_dir is set: once
// output_dir is refused here, a.output is known to be there.
int RunMosaic(const ExportArgs &a) {
  if (!a.output_dir.empty() || a.jobs) return UsageError("--mosaic makes one file: give -o, not --output-dir/--jobs");
  if (a.options.exact || a.options.clock_track) return UsageError("--mosaic takes no --exact or --timecode");
  if (a.inputs.size() < 2 || a.inputs.size() > writer::kMaxMosaicCameras)
    return UsageError("--mosaic takes 2 to 16 recordings");
  ProgressBar bar("mosaic of " + std::to_string(a.inputs.size()) + " recordings");
  writer::MosaicResult r;
  std::string error;
  const bool ok = writer::ExportMosaic(a.inputs, a.output, a.options, &r, &error,
                                       [&](uint64_t done, uint64_t total) { bar.update(done, total); });
  // Ends the bar's line before anything else is printed. The destructor would do it too, but only
  // on return, after the messages below.
  bar.finish();
  if (!ok) {
    // A clip outside the recordings' clock range counts as bad usage, so its exit status differs
    // from that of a failed export.
    if (r.bad_range) return UsageError(error);
    std::fprintf(stderr, "tavro-mux export: %s\n", error.c_str());
    return kExitFailure;
  }
  // A grid of 3 prints as 3x3. sound_from indexes a.inputs and is negative when there is no sound,
  // so it is tested before the cast. The joined string is a temporary that lasts until printf
  // returns, which keeps its c_str() valid.
  std::printf("%s: %dx%d mosaic (%dx%d cells) of %zu recordings, %s .. %s, %u pictures at %d fps, %s\n",
              a.output.c_str(), r.width, r.height, r.grid, r.grid, a.inputs.size(),
              writer::FormatClock(r.start_us).c_str(), writer::FormatClock(r.end_us).c_str(), r.pictures, r.fps,
              r.sound_from >= 0 ? ("sound of " + a.inputs[static_cast<size_t>(r.sound_from)]).c_str() : "no sound");
  if (!a.manifest.empty()) {
    writer::ManifestEntry entry;
    // The || stops at the first failure, so error belongs to the step that failed. The mosaic is
    // already made by now, yet a failed manifest still fails the command.
    if (!writer::DescribeMosaic(a.inputs, a.output, r, entry, error) ||
        !writer::WriteManifest(a.manifest, {entry}, error)) {
      std::fprintf(stderr, "tavro-mux export: manifest: %s\n", error.c_str());
      return kExitFailure;
    }
  }
  return kExitOk;
}

}  // namespace

void PrintExportUsage() {
  std::printf(
      "usage: tavro-mux export FILE -o OUTPUT [OPTIONS]\n"
      "       tavro-mux export FILE|FOLDER... --output-dir DIR [--jobs N] [OPTIONS]\n"
      "       tavro-mux export FILE... --mosaic -o OUTPUT [OPTIONS]\n"
      "Makes an MP4 or Matroska file of a recording, or of a clip of it by clock\n"
      "time, that common players take. The video is copied, not re-encoded; the\n"
      "sound goes into MP4 as AAC and into Matroska as PCM (or AAC). The file's\n"
      "creation time is the recorder's clock at its first picture, and every\n"
      "picture keeps its clock as its time from there.\n"
      "\n"
      "  -o, --output OUTPUT     the file to write (replaced if it exists)\n"
      "  --format mp4|mkv        container (default: from OUTPUT's extension;\n"
      "                          mp4 with --output-dir)\n"
      "  --from TIME, --to TIME  the clip, on the recorder's clock: ISO 8601 in UTC\n"
      "                          (2026-12-25T21:30:00Z), seconds of the clock\n"
      "                          (1798234200.5), or an offset from the recording's\n"
      "                          first picture (+90s, +1m30s, +1:30). The clip\n"
      "                          starts at the key frame at or before --from; MP4\n"
      "                          hides the pictures before --from with an edit list;\n"
      "                          Matroska, which has none, shows them\n"
      "  --exact                 encode the pictures from --from to the next key\n"
      "                          frame again (libx264), so the file begins on the\n"
      "                          picture at --from in any container; the rest is\n"
      "                          copied\n"
      "  --audio pcm|aac         Matroska's sound coding (default pcm; MP4: aac)\n"
      "  --audio-bitrate N       AAC bits per second (default 32000; 32k works)\n"
      "  --no-audio              leave the sound out\n"
      "  --timecode              add a text track showing each picture's clock\n"
      "  --mosaic                lay 2 to 16 recordings side by side on the clock\n"
      "                          (2x2, 3x3 or 4x4; black where a camera has no\n"
      "                          picture), encoded with libx264, with the sound of\n"
      "                          the first recording that has sound\n"
      "  --manifest FILE         write a JSON manifest: SHA-256 of every output and\n"
      "                          of the recordings it came from (tavro-mux verify)\n"
      "  --output-dir DIR        export every FILE (FOLDERs searched for *.rec and\n"
      "                          *.mp4 recordings) into DIR, as NAME.mp4|NAME.mkv\n"
      "  -j, --jobs N            recordings exported at once (default: the cores)\n"
      "  -h, --help              this text\n"
      "\n"
      "exit status: 0 done; 1 failed, or a recording was damaged and only the part\n"
      "before the damage was exported; 2 bad usage (--from/--to outside the\n"
      "recording's clock range too)\n");
}

int RunExport(const std::vector<std::string> &args) {
  ExportArgs a;
  bool help = false;
  if (const int status = ParseArgs(args, a, help)) return status;
  if (help) {
    PrintExportUsage();
    return kExitOk;
  }
  if (a.inputs.empty()) return UsageError("no recording given");
  platform::QuietMediaLibraryLog();
  if (!a.output.empty() && !a.output_dir.empty()) return UsageError("give -o or --output-dir, not both");
  if (a.output.empty() && a.output_dir.empty()) return UsageError("no output file (-o OUTPUT or --output-dir DIR)");
  if (a.format_name.empty() && !a.output_dir.empty()) a.format_name = "mp4";
  // Fills in only a missing --format, so -o clip.bin --format mkv works. The match is
  // case-sensitive: clip.mp4 gives mp4, but clip.MP4 leaves the name empty for the error below.
  if (a.format_name.empty())
    a.format_name = EndsWith(a.output, ".mp4") ? "mp4" : EndsWith(a.output, ".mkv") ? "mkv" : "";
  if (a.format_name.empty()) return UsageError("cannot tell the container from " + a.output + "; give --format");
  if (!ParseFormat(a.format_name, a.options.format)) return UsageError("unknown format " + a.format_name);
  // Comes before the batch branch so that --mosaic with --output-dir reaches RunMosaic's refusal;
  // the other way round the batch would run and --mosaic would be dropped silently.
  if (a.mosaic) return RunMosaic(a);
  if (!a.output_dir.empty()) return RunExportBatch(a.inputs, a.output_dir, a.options, a.jobs, a.manifest);
  if (a.inputs.size() > 1) return UsageError("more than one recording given; use --output-dir DIR");
  if (a.jobs) return UsageError("--jobs goes with --output-dir");

  const std::string &input = a.inputs.front();
  ProgressBar bar("exporting " + input);
  writer::ExportResult result;
  std::string error;
  const bool ok = writer::ExportRecording(input, a.output, a.options, &result, &error,
                                          [&](uint64_t done, uint64_t total) { bar.update(done, total); });
  bar.finish();
  if (!ok) {
    if (result.bad_range) return UsageError(error);
    std::fprintf(stderr, "tavro-mux export: %s\n", error.c_str());
    return kExitFailure;
  }
  PrintResult(a.output, result,
              a.options.format == ContainerFormat::Mp4 || a.options.matroska_sound == platform::SoundCoding::Aac);
  if (!a.manifest.empty()) {
    writer::ManifestEntry entry;
    if (!writer::DescribeExport(input, a.output, result, entry, error) ||
        !writer::WriteManifest(a.manifest, {entry}, error)) {
      std::fprintf(stderr, "tavro-mux export: manifest: %s\n", error.c_str());
      return kExitFailure;
    }
  }
  // Tested last so that a recording cut short by damage still gets its result lines and its
  // manifest. The output file is kept, but the failure status stops a script from taking it for
  // the whole clip.
  if (!result.stopped.empty()) {
    std::fprintf(stderr, "tavro-mux export: %s: %s; %s holds what came before\n", input.c_str(),
                 result.stopped.c_str(), a.output.c_str());
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace tavro::mux

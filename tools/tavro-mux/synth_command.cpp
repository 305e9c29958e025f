/*
 * Reads the options of the synth command into a SynthOptions and has the writer make the recording
 * from them. RunSynth goes through the arguments in pairs, an option and its value, and checks
 * each value as it is read; the finished set then goes to CheckSynthOptions before the output path
 * is handed to the writer. Options that are not given keep the defaults of SynthOptions. Bad usage
 * and a failed write return different statuses.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "arguments.h"
#include "commands.h"
#include "progress_bar.h"
#include "writer/synthetic_recording.h"

namespace tavro::mux {

namespace {

// Damage runs are made in memory.
constexpr uint32_t kMaxDamageBytes = 1u << 24;

int UsageError(const std::string &what) { return CommandUsageError("synth", what); }

}  // namespace

// The text is a printf format with one %s, filled with the codec names the writer accepts, so a
// literal percent sign added here must be doubled.
void PrintSynthUsage() {
  std::printf(
      "usage: tavro-mux synth -o FILE [OPTIONS]\n"
      "Writes a recording of H.264 video (moving colour bars and a frame counter)\n"
      "and a 440 Hz tone. The same options always give the same bytes.\n"
      "\n"
      "  -o, --output FILE       the recording to write (replaced if it exists)\n"
      "  --size WxH              picture size, even numbers (704x576)\n"
      "  --fps N                 video frames a second (25)\n"
      "  --gop N                 key-frame interval in frames (25)\n"
      "  --duration SECONDS      length, decimals allowed (10)\n"
      "  --frames N              number of video frames instead of a duration\n"
      "  --stream-type 1|2|3     1 video, 2 audio, 3 both (3)\n"
      "  --audio %s   audio coding (pcm)\n"
      "  --start-second N        time stamp of the first frame, seconds (1700000000)\n"
      "  --start-microsecond N   and its microseconds (0)\n"
      "  --first-frame N         number of the first video frame (0)\n"
      "  --crf N                 H.264 quality, 0..51, lower is larger (26)\n"
      "damage, for testing readers:\n"
      "  --leading-bytes N       N bytes before the system header\n"
      "  --foreign-bytes N       N foreign bytes after every K-th frame ...\n"
      "  --foreign-every K       ... (both needed)\n"
      "  --cut-last N            the last frame keeps only N payload bytes\n"
      "  -h, --help              this text\n",
      writer::AudioCodecNames().c_str());
}

int RunSynth(const std::vector<std::string> &args) {
  writer::SynthOptions options;
  std::string output;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &arg = args[i];
    if (arg == "-h" || arg == "--help") {
      PrintSynthUsage();
      return kExitOk;
    }
    // Every option except help takes a value, so this one check serves them all, before the option
    // is even recognised. rfind with position 0 can match only at the start, which makes it a test
    // for a leading dash: a last argument of --fps is missing its value, a last argument of clip
    // is unexpected.
    if (i + 1 >= args.size()) return UsageError(arg.rfind("-", 0) == 0 ? "missing value after " + arg : "unexpected argument " + arg);
    const std::string &value = args[++i];
    bool good = true;
    if (arg == "-o" || arg == "--output") {
      output = value;
    } else if (arg == "--size") {
      good = ParseSize(value, options.width, options.height);
    } else if (arg == "--fps") {
      good = ParseNumber(value, options.fps);
    } else if (arg == "--gop") {
      good = ParseNumber(value, options.gop);
    } else if (arg == "--duration") {
      good = ParseSeconds(value, options.duration_ms);
      // Clears the count so that a later --duration replaces an earlier --frames.
      options.frames = 0;
    } else if (arg == "--frames") {
      // 0 is refused because --duration stores it to mean that no count was given.
      good = ParseNumber(value, options.frames) && options.frames > 0;
    } else if (arg == "--stream-type") {
      good = ParseNumber(value, options.stream_type) && options.stream_type >= 1 && options.stream_type <= 3;
    } else if (arg == "--audio") {
      good = writer::ParseAudioCodec(value, options.audio);
    } else if (arg == "--start-second") {
      good = ParseNumber(value, options.start_second);
    } else if (arg == "--start-microsecond") {
      good = ParseNumber(value, options.start_microsecond);
    } else if (arg == "--first-frame") {
      good = ParseNumber(value, options.first_frame_num);
    } else if (arg == "--crf") {
      good = ParseNumber(value, options.crf);
    } else if (arg == "--leading-bytes") {
      // The limit is 1 << 24 = 16777216 bytes, itself allowed. It keeps a mistyped number from
      // asking for a huge block of memory.
      good = ParseNumber(value, options.leading_bytes) && options.leading_bytes <= kMaxDamageBytes;
    } else if (arg == "--foreign-bytes") {
      good = ParseNumber(value, options.foreign_bytes) && options.foreign_bytes <= kMaxDamageBytes;
    } else if (arg == "--foreign-every") {
      good = ParseNumber(value, options.foreign_every);
    } else if (arg == "--cut-last") {
      // 0 is a valid length and leaves the last frame without payload bytes; a negative number is
      // refused.
      good = ParseNumber(value, options.cut_last) && options.cut_last >= 0;
    } else {
      return UsageError("unknown option " + arg);
    }
    if (!good) return UsageError("bad value '" + value + "' for " + arg);
  }
  if (output.empty()) return UsageError("no output file (-o FILE)");
  // An empty string means the options are good. This waits until the loop has ended because
  // options come in any order, so the set is complete only here.
  if (const std::string bad = writer::CheckSynthOptions(options); !bad.empty()) return UsageError(bad);

  ProgressBar bar("writing " + output);
  std::string error;
  const bool ok = writer::SynthesizeRecordingFile(options, output, &error,
                                                  [&](uint32_t done, uint32_t total) { bar.update(done, total); });
  // Moves off the bar's line so that an error message starts on a line of its own.
  bar.finish();
  if (!ok) {
    std::fprintf(stderr, "tavro-mux synth: %s\n", error.c_str());
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace tavro::mux

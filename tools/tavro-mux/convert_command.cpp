/*
 * Turns the arguments of the convert subcommand into a ConvertOptions and two paths, and hands
 * them to writer::ConvertMediaFile, which does the conversion. Single values are checked as they
 * are parsed, and the options as a whole by CheckConvertOptions after the loop, so that no
 * conversion starts on bad usage. The conversion reports back through a callback that moves the
 * progress bar, and its result becomes the closing summary line.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "arguments.h"
#include "commands.h"
#include "progress_bar.h"
#include "writer/media_conversion.h"

namespace tavro::mux {

namespace {

int UsageError(const std::string &what) { return CommandUsageError("convert", what); }

}  // namespace

// The defaults in brackets are plain text, not read from ConvertOptions, so a changed default
// needs its line here changed too. The audio codings are filled in from the writer's own list.
void PrintConvertUsage() {
  std::printf(
      "usage: tavro-mux convert INPUT -o FILE [OPTIONS]\n"
      "Makes a recording from any media file FFmpeg reads: the video is encoded\n"
      "again as H.264 at a constant frame rate, the sound mixed down to mono at\n"
      "8000 Hz and encoded with the chosen audio coding.\n"
      "\n"
      "  -o, --output FILE       the recording to write (replaced if it exists)\n"
      "  --size WxH              picture size, even numbers (the source's)\n"
      "  --fps N                 video frames a second (the source's, rounded)\n"
      "  --gop N                 key-frame interval in frames (one second)\n"
      "  --duration SECONDS      stop after this long (the whole source)\n"
      "  --audio %s   audio coding (pcm)\n"
      "  --no-video              sound only\n"
      "  --copy-video            copy H.264 without B-frames as it is (keeps its size,\n"
      "                          stamps and key frames; no --size, --fps or --gop)\n"
      "  --start-second N        time stamp of the first frame, seconds (1700000000)\n"
      "  --start-microsecond N   and its microseconds (0)\n"
      "  --first-frame N         number of the first video frame (0)\n"
      "  --crf N                 H.264 quality, 0..51, lower is larger (23)\n"
      "  -h, --help              this text\n",
      writer::AudioCodecNames().c_str());
}

int RunConvert(const std::vector<std::string> &args) {
  writer::ConvertOptions options;
  std::string input, output;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &arg = args[i];
    if (arg == "-h" || arg == "--help") {
      PrintConvertUsage();
      return kExitOk;
    }
    // The right-hand side is false for --no-video and true for --copy-video, so the first clears
    // options.video and the second sets options.copy_video.
    if (arg == "--no-video" || arg == "--copy-video") {
      (arg == "--no-video" ? options.video : options.copy_video) = arg == "--copy-video";
      continue;
    }
    // The empty test must come before arg[0] is looked at. An empty argument is stored as an empty
    // input, which the check after the loop reports as no input.
    if (arg.empty() || arg[0] != '-') {
      if (!input.empty()) return UsageError("more than one input given");
      input = arg;
      continue;
    }
    // Everything from here on takes a value, and the next argument is used as it stands even if it
    // begins with a dash. A new option without a value belongs above this line, or it would
    // swallow its neighbour.
    if (i + 1 >= args.size()) return UsageError("missing value after " + arg);
    const std::string &value = args[++i];
    bool good = true;
    if (arg == "-o" || arg == "--output") {
      output = value;
    } else if (arg == "--size") {
      good = ParseSize(value, options.width, options.height) && options.width > 0 && options.height > 0;
    } else if (arg == "--fps") {
      good = ParseNumber(value, options.fps) && options.fps > 0;
    } else if (arg == "--gop") {
      good = ParseNumber(value, options.gop) && options.gop > 0;
    } else if (arg == "--duration") {
      // "1.5" becomes 1 * 1000 + 500 = 1500 ms. Zero is refused.
      good = ParseSeconds(value, options.max_duration_ms) && options.max_duration_ms > 0;
    } else if (arg == "--audio") {
      good = writer::ParseAudioCodec(value, options.audio);
    } else if (arg == "--start-second") {
      good = ParseNumber(value, options.start_second);
    } else if (arg == "--start-microsecond") {
      good = ParseNumber(value, options.start_microsecond) && options.start_microsecond < 1000000;
    } else if (arg == "--first-frame") {
      good = ParseNumber(value, options.first_frame_num);
    } else if (arg == "--crf") {
      good = ParseNumber(value, options.crf) && options.crf >= 0 && options.crf <= 51;
    } else {
      return UsageError("unknown option " + arg);
    }
    // Shared by the branches above: each only sets good, and the message names the option and the
    // value.
    if (!good) return UsageError("bad value '" + value + "' for " + arg);
  }
  if (input.empty()) return UsageError("no input given");
  if (output.empty()) return UsageError("no output file (-o FILE)");
  if (const std::string bad = writer::CheckConvertOptions(options); !bad.empty()) return UsageError(bad);

  ProgressBar bar("converting " + input);
  writer::ConvertResult result;
  std::string error;
  const bool ok = writer::ConvertMediaFile(input, output, options, &result, &error, [&](double done, double total) {
    // The bar takes whole numbers, so both figures are scaled by 1000 to keep three decimals: 1.5
    // of 6 becomes 1500 of 6000. With no known total the bar is left alone.
    if (total > 0) bar.update(static_cast<uint64_t>(done * 1000), static_cast<uint64_t>(total * 1000));
  });
  // Finished on failure as well, before the error or the summary is printed.
  bar.finish();
  if (!ok) {
    std::fprintf(stderr, "tavro-mux convert: %s\n", error.c_str());
    return kExitFailure;
  }
  std::printf("%s: stream type %u, %u video frames (%u key, %dx%d at %d fps), %u audio frames\n", output.c_str(),
              result.stream_type, result.video_frames, result.key_frames, result.width, result.height, result.fps,
              result.audio_frames);
  return kExitOk;
}

}  // namespace tavro::mux

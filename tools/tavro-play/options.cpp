#include <cstdio>
#include <cstdlib>
#include <string>

#include "options.h"

namespace tavro::play {

void PrintUsage(std::FILE *to) {
  std::fprintf(to,
      "usage: tavro-play [OPTIONS] FILE...\n"
      "       tavro-play --stream [--record OUT] FILE|-\n"
      "\n"
      "Plays recordings: one in a window, or up to %d in a grid of windows, one\n"
      "player (port) each, with the sound of the selected one. Without $DISPLAY, or\n"
      "with --headless, it decodes without a window and prints what it played.\n"
      "\n"
      "keys (in the window):\n"
      "  space        pause / resume          + / -      faster / slower\n"
      "  . / ,        one frame forward/back  b          fast backward\n"
      "  left/right   10 s back / forward     Home/End   first / last key frame\n"
      "  s            snapshot (BMP) of the selected recording\n"
      "  z            zoom: drag a region with the mouse; z again shows it whole\n"
      "  f            fit the window to the pictures\n"
      "  q, Escape    quit (so does closing the window)\n"
      "  a click selects a recording of the grid (sound, snapshot and zoom follow it)\n"
      "\n"
      "options:\n"
      "  --stream             push the file through the live-stream input in network-\n"
      "                       sized pieces, paced by the player's buffer; FILE - reads\n"
      "                       the stream from standard input (nc HOST PORT | tavro-play\n"
      "                       --stream -)\n"
      "  --record OUT         with --stream: record the stream to OUT as it is pushed\n"
      "  --loop               in a window: start again at the end instead of quitting\n"
      "  --mute               no sound\n"
      "  --headless           no window even when $DISPLAY is set\n"
      "  --snapshot-every S   headless: write a snapshot every S seconds of recording\n"
      "  --snapshot-dir DIR   where snapshots go (.)\n"
      "  --quit-after S       quit after S seconds\n"
      "  -h, --help           this text\n"
      "\n"
      "exit status: 0 played to the end or quit, 1 a recording did not open or play,\n"
      "2 bad usage\n",
      kMaxRecordings);
}

namespace {

bool UsageError(const std::string &what, int &exit_code) {
  std::fprintf(stderr, "tavro-play: %s (try --help)\n", what.c_str());
  exit_code = kExitUsage;
  return false;
}

bool ParseSeconds(const std::string &text, double &out) {
  char *end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !(v > 0) || v > 1e6) return false;
  out = v;
  return true;
}

}  // namespace

bool ParseOptions(int argc, char **argv, Options &options, int &exit_code) {
  bool only_files = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (only_files || arg == "-" || arg.rfind("-", 0) != 0) {
      options.files.push_back(arg);
      continue;
    }
    const bool takes_value = arg == "--record" || arg == "--snapshot-every" ||
                             arg == "--snapshot-dir" || arg == "--quit-after";
    if (takes_value && i + 1 >= argc) return UsageError("missing value after " + arg, exit_code);
    if (arg == "--") {
      only_files = true;
    } else if (arg == "-h" || arg == "--help") {
      PrintUsage(stdout);
      exit_code = kExitOk;
      return false;
    } else if (arg == "--stream") {
      options.stream = true;
    } else if (arg == "--record") {
      options.record = argv[++i];
    } else if (arg == "--loop") {
      options.loop = true;
    } else if (arg == "--mute") {
      options.mute = true;
    } else if (arg == "--headless") {
      options.headless = true;
    } else if (arg == "--snapshot-every") {
      if (!ParseSeconds(argv[++i], options.snapshot_every))
        return UsageError("--snapshot-every wants a positive number of seconds", exit_code);
    } else if (arg == "--snapshot-dir") {
      options.snapshot_dir = argv[++i];
    } else if (arg == "--quit-after") {
      if (!ParseSeconds(argv[++i], options.quit_after))
        return UsageError("--quit-after wants a positive number of seconds", exit_code);
    } else {
      return UsageError("unknown option " + arg, exit_code);
    }
  }
  if (options.files.empty()) return UsageError("no recording given", exit_code);
  if (options.files.size() > static_cast<size_t>(kMaxRecordings))
    return UsageError("at most " + std::to_string(kMaxRecordings) + " recordings", exit_code);
  if (options.stream && options.files.size() != 1)
    return UsageError("--stream plays one recording", exit_code);
  if (!options.record.empty() && !options.stream)
    return UsageError("--record needs --stream", exit_code);
  if (!options.stream)
    for (const std::string &f : options.files)
      if (f == "-") return UsageError("standard input (-) needs --stream", exit_code);
  return true;
}

}  // namespace tavro::play

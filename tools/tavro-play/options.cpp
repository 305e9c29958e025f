/*
 * Turns the command line into an Options value, or refuses it with one line on stderr and the
 * usage exit status. ParseOptions walks argv once from left to right, hands values to the small
 * parsers above it, and checks how the options fit together only after the walk, so their order on
 * the command line does not matter. The number and time parsers report failure by returning false
 * and leave the wording of the message to ParseOptions. Times become a StartAt, which holds either
 * a played time in milliseconds or seconds and microseconds of the recorder's clock.
 */
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "options.h"

namespace tavro::play {

// The text is itself a format string: its one %d takes the kMaxRecordings passed at the end, so a
// literal percent sign added to it must be written twice. --help sends it to stdout; a usage error
// prints a single line on stderr instead.
void PrintUsage(std::FILE *to) {
  std::fprintf(to,
      "usage: tavro-play [OPTIONS] FILE...\n"
      "       tavro-play --stream [--record OUT] FILE|-\n"
      "\n"
      "Plays recordings: one in a window, or up to %d in a grid of windows, one\n"
      "player (port) each, with the sound of the selected one. Without $DISPLAY, or\n"
      "with --headless, it decodes without a window and prints what it played. A\n"
      "file that does not open is skipped, the rest play (exit status 1 at the end).\n"
      "\n"
      "A grid of recordings whose clocks overlap (cameras of one recorder recorded\n"
      "at the same time) plays in step on the recorders' clock: each shows its\n"
      "picture of the same moment; one that starts later shows nothing until the\n"
      "clock reaches it (its display says when). Pause, speed, steps, r, the jumps\n"
      "and the seek bar act on all of them; the seek bar spans all their times and\n"
      "shows the clock. A recording whose clock meets no other's plays on its own.\n"
      "Headless, each recording plays on its own.\n"
      "\n"
      "keys (in the window; h or ? shows them there):\n"
      "  space        pause / resume          + / -      faster / slower (x2, x1/2 ...)\n"
      "  . / ,        one frame forward/back  b          fast backward\n"
      "  left/right   10 s back / forward     Home/End   first / last key frame\n"
      "  r            play backward / forward (each picture, at the speed level)\n"
      "  m            mute / sound on         9/0, down/up  volume down / up\n"
      "  s            snapshot of the selected recording (PNG, as shown)\n"
      "  z            zoom: drag a region with the mouse; z again shows it whole\n"
      "  f            fit the window to the pictures\n"
      "  F, double-click  full screen / back\n"
      "  o            on-screen display: full, clock only, off\n"
      "  h, ?         this list of keys over the pictures\n"
      "  q, Escape    quit (so does closing the window)\n"
      "  a click selects a recording of the grid (sound, snapshot and zoom follow it)\n"
      "  the seek bar along the bottom: click or drag to go there (in step: the\n"
      "  group's time on the recorders' clock; else each recording's share)\n"
      "  in step, . and , step by a picture of the selected recording\n"
      "\n"
      "options:\n"
      "  --start TIME         start at TIME: seconds (75), mm:ss (1:15), h:mm:ss, or\n"
      "                       the recorder's clock (2023-11-14T22:13:20)\n"
      "  --at CLOCK           start at the picture of the recorder's clock CLOCK: ISO\n"
      "                       8601 (2023-11-14T22:13:20.500, taken as UTC: the clock\n"
      "                       has no zone) or whole seconds of the clock\n"
      "  --speed LEVEL        start at speed level -4..4 (0 normal, 1 x2, -1 x1/2)\n"
      "  --volume N           sound volume in percent, 0..100 (100)\n"
      "  --mute               no sound: no sound device is opened\n"
      "  --fullscreen         start in full screen\n"
      "  --titles             each picture shows its file name\n"
      "  --no-sync            a grid plays each recording on its own, from its own\n"
      "                       start, not in step (and b's fast backward works)\n"
      "  --loop               in a window: start again at the end instead of quitting\n"
      "  --headless           no window even when $DISPLAY is set\n"
      "  --snapshot-every S   headless: write a snapshot every S seconds of recording\n"
      "  --snapshot-dir DIR   where snapshots go (.); it must exist\n"
      "  --snapshot-format F  png (the colours as shown, the default) or bmp (the\n"
      "                       library's own BMP conversion)\n"
      "  --stream             push the file through the live-stream input in network-\n"
      "                       sized pieces, paced by the player's buffer; FILE - reads\n"
      "                       the stream from standard input (nc HOST PORT | tavro-play\n"
      "                       --stream -)\n"
      "  --stream-mode N      with --stream: 3 shows each picture as soon as it is\n"
      "                       complete, the newest only (the default for -); 2 paces\n"
      "                       by the player's queue\n"
      "  --record OUT         with --stream: record the stream to OUT as it is pushed\n"
      "  --quit-after S       quit after S seconds\n"
      "  -h, --help           this text\n"
      "\n"
      "exit status: 0 played to the end or quit, 1 a recording did not open or play\n"
      "or the recording of a stream ended early (a full disk),\n"
      "2 bad usage (a missing snapshot folder too)\n",
      kMaxRecordings);
}

namespace {

// The result is false in every case, so a caller can report, set the exit status and leave with
// one return statement.
bool UsageError(const std::string &what, int &exit_code) {
  std::fprintf(stderr, "tavro-play: %s (try --help)\n", what.c_str());
  exit_code = kExitUsage;
  return false;
}

// Accepts text only when strtol consumed it to its end. Empty text needs its own test, because
// there the end pointer also stands on the terminating zero. A number too large for long comes
// back as the largest or smallest long and falls to the range test, which also makes the cast to
// int lossless. out is untouched on failure, so the default stays.
bool ParseInteger(const std::string &text, int low, int high, int &out) {
  char *end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < low || v > high) return false;
  out = static_cast<int>(v);
  return true;
}

// Zero is refused because the fields filled from here use 0 for "not asked for". Writing !(v > 0)
// instead of v <= 0 also turns away "nan", which strtod accepts; "inf" fails the upper bound.
bool ParseSeconds(const std::string &text, double &out) {
  char *end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !(v > 0) || v > 1e6) return false;
  out = v;
  return true;
}

// Whole digits of text[at, at+count); -1 when any is not a digit.
int Digits(const std::string &text, size_t at, size_t count) {
  // The bound is tested before the loop, so a field reaching past the end of the text gives -1 and
  // no character outside it is read.
  if (at + count > text.size()) return -1;
  int v = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

// "2023-11-14T22:13:20" or with a space, then optionally a fraction of a
// second and a Z; seconds since 1970, UTC, and microseconds.
bool ParseClock(std::string text, uint32_t &out, uint32_t &micro) {
  // Takes the text by value because it is cut down step by step, first the Z, then the fraction,
  // until exactly the 19 characters of date and time should remain. micro is written before the
  // rest is checked, so both callers parse into a local StartAt and copy it out only on success.
  if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) text.pop_back();
  micro = 0;
  // Needs at least one digit after the dot: "22:13:20." leaves 20 characters and fails the length
  // test below.
  if (text.size() > 20 && text[19] == '.') {
    const std::string fraction = text.substr(20);
    if (fraction.size() > 6 || fraction.find_first_not_of("0123456789") != std::string::npos) return false;
    // Padding on the right makes the digits count as microseconds: "5" becomes "500000" and "25"
    // becomes "250000". With one to six digits checked above, stoul can neither throw nor
    // overflow.
    micro = static_cast<uint32_t>(std::stoul((fraction + "000000").substr(0, 6)));
    text.resize(19);
  }
  // The length is tested first, so the fixed positions that follow exist.
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != ' ') ||
      text[13] != ':' || text[16] != ':')
    return false;
  const int y = Digits(text, 0, 4), mo = Digits(text, 5, 2), d = Digits(text, 8, 2);
  const int h = Digits(text, 11, 2), mi = Digits(text, 14, 2), se = Digits(text, 17, 2);
  // The year stops at 2105 because an unsigned 32-bit count of seconds since 1970 runs out early
  // in 2106.
  if (y < 1970 || y > 2105 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 59)
    return false;
  // Days from the civil date (Howard Hinnant's algorithm), so no time zone
  // of this machine enters.
  const int yy = y - (mo <= 2);
  // The year is taken to begin in March, which puts the leap day at its end; January and February
  // therefore count to the year before. An era is 400 such years, after which the calendar
  // repeats.
  const int era = yy / 400;
  const int yoe = yy - era * 400;
  // Day of the March-based year, from 0. For 14 November: (153 * 8 + 2) / 5 = 245, plus 14 - 1
  // gives 258.
  const int doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 is the day number of 1970-01-01 counted from 1 March of
  // year 0. For 2023-11-14: era 5, year 23 of it, day 8658 of the era, so 730485 + 8658 - 719468 =
  // 19675 days; with 22:13:20 that makes 1700000000 seconds.
  const int64_t days = int64_t{era} * 146097 + doe - 719468;
  const int64_t seconds = days * 86400 + h * 3600 + mi * 60 + se;
  if (seconds < 0 || seconds > 0xFFFFFFFFll) return false;
  out = static_cast<uint32_t>(seconds);
  return true;
}

}  // namespace

// Tries the clock form first and falls back to a played time. The two cannot be confused, since a
// clock time contains dashes and the fields of a played time allow only digits and dots.
bool ParseStart(const std::string &text, StartAt &out) {
  StartAt at;
  if (ParseClock(text, at.clock_seconds, at.clock_microseconds)) {
    at.kind = StartAt::Clock;
    out = at;
    return true;
  }
  // [[h:]mm:]ss[.fff]: the last field may have a fraction, the others are
  // whole; a minute or second field after a colon is below 60.
  double total = 0;
  size_t begin = 0;
  int fields = 0;
  for (;;) {
    const size_t colon = text.find(':', begin);
    const std::string field = text.substr(begin, colon == std::string::npos ? std::string::npos : colon - begin);
    // Refuses empty fields, as in "1:" or ":15", and keeps out the signs, exponents, hex numbers
    // and "inf" that strtod would take.
    if (field.empty() || field.find_first_not_of("0123456789.") != std::string::npos) return false;
    char *end = nullptr;
    const double v = std::strtod(field.c_str(), &end);
    // Catches what the character test lets through, a lone "." or a second dot as in "1.2.3".
    if (*end != '\0') return false;
    const bool last = colon == std::string::npos;
    if (!last && field.find('.') != std::string::npos) return false;
    // The first field has no such limit: "90:00" is 5400 seconds, while "1:75" is refused.
    if (fields > 0 && v >= 60) return false;
    // Each further field moves the earlier ones up by a factor of 60: "1:01:15" goes 1, 61, 3675.
    total = total * 60 + v;
    if (++fields > 3) return false;
    if (last) break;
    begin = colon + 1;
  }
  if (!(total >= 0) || total > 1e8) return false;
  at.kind = StartAt::Played;
  // Adding a half rounds to the nearest millisecond instead of cutting off; the bound above keeps
  // the product far inside 64 bits.
  at.played_ms = static_cast<uint64_t>(total * 1000 + 0.5);
  out = at;
  return true;
}

// Plain digits here are seconds of the recorder's clock, where ParseStart reads them as a played
// time: "75" is 75 seconds after the start of 1970, not 75 seconds into the recording.
bool ParseClockTime(const std::string &text, StartAt &out) {
  StartAt at;
  at.kind = StartAt::Clock;
  // At most ten digits, so stoull cannot throw; the largest value that fits is 4294967295, and
  // ten-digit numbers above it are refused next.
  if (!text.empty() && text.size() <= 10 && text.find_first_not_of("0123456789") == std::string::npos) {
    const unsigned long long seconds = std::stoull(text);
    if (seconds > 0xFFFFFFFFull) return false;
    at.clock_seconds = static_cast<uint32_t>(seconds);
    out = at;
    return true;
  }
  if (!ParseClock(text, at.clock_seconds, at.clock_microseconds)) return false;
  out = at;
  return true;
}

bool ParseOptions(int argc, char **argv, Options &options, int &exit_code) {
  bool only_files = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A lone "-" counts as a file here; whether standard input is allowed is decided after the
    // loop, once --stream is known. Option values do not pass this test, since their branch has
    // already stepped over them, so "--speed -2" works.
    if (only_files || arg == "-" || arg.rfind("-", 0) != 0) {
      options.files.push_back(arg);
      continue;
    }
    // An option whose branch below reads argv[++i] must be listed here: the test after the list is
    // what keeps that read inside argv.
    const bool takes_value = arg == "--record" || arg == "--stream-mode" || arg == "--snapshot-every" ||
                             arg == "--snapshot-dir" || arg == "--quit-after" ||
                             arg == "--snapshot-format" || arg == "--start" ||
                             arg == "--speed" || arg == "--volume" || arg == "--at";
    if (takes_value && i + 1 >= argc) return UsageError("missing value after " + arg, exit_code);
    if (arg == "--") {
      only_files = true;
    } else if (arg == "-h" || arg == "--help") {
      PrintUsage(stdout);
      exit_code = kExitOk;
      return false;
    } else if (arg == "--stream") {
      options.stream = true;
    } else if (arg == "--stream-mode") {
      const std::string mode = argv[++i];
      // Only 2 and 3 get through, so a stream_mode of 0 still means the option was not given.
      if (mode != "2" && mode != "3") return UsageError("--stream-mode is 2 or 3", exit_code);
      options.stream_mode = mode[0] - '0';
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
    } else if (arg == "--snapshot-format") {
      const std::string f = argv[++i];
      if (f == "png")
        options.snapshot_format = SnapshotFormat::Png;
      else if (f == "bmp")
        options.snapshot_format = SnapshotFormat::Bmp;
      else
        return UsageError("--snapshot-format is png or bmp", exit_code);
    } else if (arg == "--start") {
      // --start and --at fill the same field, so the later one on the command line wins.
      if (!ParseStart(argv[++i], options.start))
        return UsageError("--start wants seconds, mm:ss, h:mm:ss or a clock time such as "
                          "2023-11-14T22:13:20", exit_code);
    } else if (arg == "--at") {
      if (!ParseClockTime(argv[++i], options.start))
        return UsageError("--at wants a clock time such as 2023-11-14T22:13:20 or whole seconds "
                          "of the recorder's clock", exit_code);
    } else if (arg == "--speed") {
      if (!ParseInteger(argv[++i], -4, 4, options.speed))
        return UsageError("--speed wants a level from -4 to 4", exit_code);
    } else if (arg == "--volume") {
      if (!ParseInteger(argv[++i], 0, 100, options.volume))
        return UsageError("--volume wants a percentage from 0 to 100", exit_code);
    } else if (arg == "--fullscreen") {
      options.fullscreen = true;
    } else if (arg == "--titles") {
      options.titles = true;
    } else if (arg == "--no-sync") {
      options.sync = false;
    } else {
      return UsageError("unknown option " + arg, exit_code);
    }
  }
  // From here on the checks concern combinations, and the first that fails is the one reported.
  if (options.files.empty()) return UsageError("no recording given", exit_code);
  if (options.files.size() > static_cast<size_t>(kMaxRecordings))
    return UsageError("at most " + std::to_string(kMaxRecordings) + " recordings", exit_code);
  if (options.stream && options.files.size() != 1)
    return UsageError("--stream plays one recording", exit_code);
  if (options.stream_mode != 0 && !options.stream)
    return UsageError("--stream-mode needs --stream", exit_code);
  if (!options.record.empty() && !options.stream)
    return UsageError("--record needs --stream", exit_code);
  // A snapshot that cannot be written is found out now, not after the
  // user pressed s.
  struct stat st {};
  // The default folder "." passes through the same test, and stat follows links, so a link to a
  // folder will do.
  if (stat(options.snapshot_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return UsageError("the snapshot folder " + options.snapshot_dir + " does not exist", exit_code);
  if (options.start.kind != StartAt::None && options.stream)
    return UsageError("--start and --at need a recording, not --stream", exit_code);
  if (!options.stream)
    for (const std::string &f : options.files)
      if (f == "-") return UsageError("standard input (-) needs --stream", exit_code);
  return true;
}

}  // namespace tavro::play

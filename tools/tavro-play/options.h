// What the user asked for on the command line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tavro::play {

inline constexpr int kExitOk = 0;       // played to the end, or the user quit
inline constexpr int kExitFailed = 1;   // a recording did not open or play
inline constexpr int kExitUsage = 2;    // bad command line

inline constexpr int kMaxRecordings = 64;  // one port each

enum class SnapshotFormat { Png, Bmp };

// Where to start: a played time from the start of the recording, or a time
// on the recorder's clock (seconds since 1970, as the frame headers count).
struct StartAt {
  enum Kind { None, Played, Clock } kind = None;
  uint64_t played_ms = 0;
  uint32_t clock_seconds = 0;
  uint32_t clock_microseconds = 0;
};

// Parses "75", "75.5", "1:15", "1:01:15" (a played time) or
// "2023-11-14T22:13:20" / "2023-11-14 22:13:20" (the recorder's clock, which
// has no time zone); false for anything else.
bool ParseStart(const std::string &text, StartAt &out);

// Parses a time on the recorder's clock for --at: ISO 8601,
// "2023-11-14T22:13:20.250" (a trailing Z, or none: the clock has no zone
// and is taken as UTC), or whole seconds of the clock ("1699999999").
bool ParseClockTime(const std::string &text, StartAt &out);

struct Options {
  std::vector<std::string> files;  // "-" with --stream: standard input
  bool stream = false;             // push the bytes through the live-stream input
  std::string record;              // --stream: record the pushed stream here
  int stream_mode = 0;             // --stream: the port's open mode (0: 3 for "-", else none)
  bool headless = false;           // decode callbacks, no window
  bool loop = false;               // start again at the end instead of quitting
  bool mute = false;               // no sound
  double snapshot_every = 0;       // headless: a snapshot every N seconds of recording
  std::string snapshot_dir = ".";  // where snapshots go
  double quit_after = 0;           // quit after N seconds of wall time (0: never)
  SnapshotFormat snapshot_format = SnapshotFormat::Png;
  StartAt start;                   // --start
  int speed = 0;                   // --speed: the speed level, -4..4
  int volume = 100;                // --volume: percent, 0..100
  bool fullscreen = false;         // --fullscreen
  bool titles = false;             // --titles: each cell shows its file name
  bool sync = true;                // a grid plays in step where the clocks overlap (--no-sync: not)
  bool silent = false;             // no sound device: play no sound (not an option)
};

// Parses argv. On failure or --help returns false and sets exit_code
// (kExitUsage or kExitOk) after printing what is needed.
bool ParseOptions(int argc, char **argv, Options &options, int &exit_code);

void PrintUsage(std::FILE *to);

}  // namespace tavro::play

// What the user asked for on the command line.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tavro::play {

inline constexpr int kExitOk = 0;       // played to the end, or the user quit
inline constexpr int kExitFailed = 1;   // a recording did not open or play
inline constexpr int kExitUsage = 2;    // bad command line

inline constexpr int kMaxRecordings = 64;  // one port each

struct Options {
  std::vector<std::string> files;  // "-" with --stream: standard input
  bool stream = false;             // push the bytes through the live-stream input
  std::string record;              // --stream: record the pushed stream here
  bool headless = false;           // decode callbacks, no window
  bool loop = false;               // start again at the end instead of quitting
  bool mute = false;               // no sound
  double snapshot_every = 0;       // headless: a snapshot every N seconds of recording
  std::string snapshot_dir = ".";  // where snapshots go
  double quit_after = 0;           // quit after N seconds of wall time (0: never)
  bool silent = false;             // no sound device: play no sound (not an option)
};

// Parses argv. On failure or --help returns false and sets exit_code
// (kExitUsage or kExitOk) after printing what is needed.
bool ParseOptions(int argc, char **argv, Options &options, int &exit_code);

void PrintUsage(std::FILE *to);

}  // namespace tavro::play

// The command line of a benchmark program: Google Benchmark's own flags
// (--benchmark_*), then the program's own arguments. --help or -h prints
// what the program takes and ends it with 0; an argument it does not know
// ends it with 2 before anything runs, so that a mistyped long run never
// starts.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

inline bool AsksForHelp(int argc, char **argv) {
  for (int i = 1; i < argc; ++i)
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) return true;
  return false;
}

// `usage` is the program's own part, after its name: "[FILE [SECONDS]]".
[[noreturn]] inline void Usage(const char *program, const char *usage, int status) {
  std::FILE *to = status == 0 ? stdout : stderr;
  std::fprintf(to, "usage: %s %s\n", program, usage);
  std::fprintf(to, "Google Benchmark's --benchmark_* flags are taken too.\n");
  std::exit(status);
}

// Takes the benchmark flags out of argv and returns the positional
// arguments left, at most `most` of them; ends the program on --help, on
// an option it does not know and on too many arguments.
inline std::vector<std::string> BenchmarkArgs(int &argc, char **argv, const char *usage, size_t most) {
  if (AsksForHelp(argc, argv)) Usage(argv[0], usage, 0);
  benchmark::Initialize(&argc, argv);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-' && argv[i][1] != '\0') {
      std::fprintf(stderr, "%s: unknown option %s\n", argv[0], argv[i]);
      Usage(argv[0], usage, 2);
    }
    args.emplace_back(argv[i]);
  }
  if (args.size() > most) {
    std::fprintf(stderr, "%s: too many arguments\n", argv[0]);
    Usage(argv[0], usage, 2);
  }
  return args;
}

}  // namespace bench

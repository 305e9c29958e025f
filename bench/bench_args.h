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

// A named option with a value, "--seconds 20" or "--seconds=20", taken out
// of argv before BenchmarkArgs (which refuses every option left). `value`
// keeps what it holds when the option is not given; the option without a
// value ends the program with 2.
inline void TakeOption(int &argc, char **argv, const char *usage, const char *name, std::string *value) {
  if (AsksForHelp(argc, argv)) Usage(argv[0], usage, 0);
  const size_t n = std::strlen(name);
  for (int i = 1; i < argc;) {
    int taken = 0;
    if (!std::strcmp(argv[i], name)) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s: %s needs a value\n", argv[0], name);
        Usage(argv[0], usage, 2);
      }
      *value = argv[i + 1];
      taken = 2;
    } else if (!std::strncmp(argv[i], name, n) && argv[i][n] == '=') {
      *value = argv[i] + n + 1;
      taken = 1;
    }
    if (!taken) {
      ++i;
      continue;
    }
    for (int j = i; j + taken <= argc; ++j) argv[j] = argv[j + taken];  // argv[argc] is null
    argc -= taken;
  }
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

// Soak: the random-API stress of the test suite, for as long as asked
// (10 minutes by default) over all 64 ports, in the normal build, in rounds
// (a minute each by default). Between two rounds every port is stopped and
// closed, and the soak prints what the process holds at rest:
//
//   - the heap in use (the allocator's own count of live bytes, over every
//     arena): this is the figure a leak makes grow;
//   - the resident memory, as it stands and after the heap's free pages are
//     given back: growth here without growth of the heap in use is free
//     memory the allocator keeps (one arena per play thread that ever ran),
//     which is reused in the next round, not lost.
//
// At the end it prints the calls made, how many of their results were
// checked against the exact value of a private port's model, the slowest
// call, and the change of both figures from the first round to the last.
//
//   bench_api_soak [--seconds N] [--round N] [--threads N] [--seed N]
#include <malloc.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "stress/api_stress.h"
#include "support/temp_file.h"
#include "support/xvfb_server.h"

namespace {

struct AtRest {
  size_t heap_kib;     // live bytes of the heap, every arena
  size_t rss_kib;      // resident memory as it stands
  size_t trimmed_kib;  // resident memory after the free pages went back
};

AtRest MeasureAtRest() {
  AtRest m{};
  const struct mallinfo2 mi = mallinfo2();
  m.heap_kib = (mi.uordblks + mi.hblkhd) / 1024;
  m.rss_kib = tavro::test::ResidentKiB();
  malloc_trim(0);
  m.trimmed_kib = tavro::test::ResidentKiB();
  return m;
}

// The largest resident mappings of the process, so growth can be told
// apart: the heap's arenas are anonymous, code and data are named.
void PrintLargestMappings(size_t count) {
  std::ifstream in("/proc/self/smaps");
  std::vector<std::pair<size_t, std::string>> maps;
  std::string line, name, size;
  while (std::getline(in, line)) {
    if (line.rfind("Size:", 0) == 0) {
      size = " (of " + std::to_string(std::strtoull(line.c_str() + 5, nullptr, 10)) + " KiB)";
    } else if (line.rfind("Rss:", 0) == 0) {
      maps.emplace_back(std::strtoull(line.c_str() + 4, nullptr, 10), name + size);
    } else if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
               line.find('-') != std::string::npos && line.find(':') > line.find(' ')) {
      std::istringstream fields(line);
      std::string range, perms, offset, dev, inode;
      fields >> range >> perms >> offset >> dev >> inode;
      std::getline(fields, name);
      name.erase(0, name.find_first_not_of(' '));
      name = perms + " " + (name.empty() ? "[anonymous]" : name);
    }
  }
  std::sort(maps.rbegin(), maps.rend());
  for (size_t i = 0; i < std::min(count, maps.size()); ++i)
    std::printf("  %8zu KiB  %s\n", maps[i].first, maps[i].second.c_str());
}

}  // namespace

int main(int argc, char **argv) {
  tavro::test::StressOptions o;
  double seconds = 600, round = 60;
  o.seed = 1;
  const char *usage = "usage: %s [--seconds N] [--round N] [--threads N] [--seed N]\n";
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::printf(usage, argv[0]);
      return 0;
    }
    // Every option takes a value: one without it, or one not known, is a
    // mistake, and the run (ten minutes by default) does not start.
    const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (value && !std::strcmp(argv[i], "--seconds")) seconds = std::strtod(value, nullptr);
    else if (value && !std::strcmp(argv[i], "--round")) round = std::strtod(value, nullptr);
    else if (value && !std::strcmp(argv[i], "--threads")) o.threads = uint32_t(std::strtoul(value, nullptr, 10));
    else if (value && !std::strcmp(argv[i], "--seed")) o.seed = std::strtoull(value, nullptr, 10);
    else {
      std::fprintf(stderr, usage, argv[0]);
      return 2;
    }
    ++i;
  }
  if (!(seconds > 0) || !(round > 0)) {
    std::fprintf(stderr, "--seconds and --round must be positive\n");
    return 2;
  }
  tavro::test::XvfbServer server;
  if (!server.Start()) {
    std::fprintf(stderr, "cannot start Xvfb: %s\n", server.error().c_str());
    return 1;
  }
  server.ExportDisplay();
  const auto dir = tavro::test::TempPath("api_soak", "");
  std::filesystem::create_directories(dir);
  o.work_dir = dir.string();

  // A short run first, so the figures at start are taken once every port has
  // been used and the process's pools are warm.
  tavro::test::StressOptions warm = o;
  warm.seconds = 5;
  tavro::test::RunApiStress(warm);
  const AtRest start = MeasureAtRest();
  std::printf("at rest after warm-up: heap in use %zu KiB, resident %zu KiB (%zu KiB trimmed)\n",
              start.heap_kib, start.rss_kib, start.trimmed_kib);

  uint64_t calls = 0, model_checked = 0, video = 0, audio = 0, recordings = 0;
  double slowest_ms = 0;
  std::string slowest_call;
  std::vector<std::string> violations;
  size_t threads_rest = 0, threads_after = 0, fds_rest = 0, fds_after = 0;
  std::vector<AtRest> rounds;
  const int n = std::max(1, int(seconds / round + 0.5));
  const uint64_t first_seed = o.seed + 1000;  // the warm-up's seed is the one given
  for (int k = 0; k < n; ++k) {
    o.seconds = seconds / n;
    o.seed = first_seed + 1000ull * unsigned(k);  // every round its own call sequences
    const tavro::test::StressReport r = tavro::test::RunApiStress(o);
    if (!r.error.empty()) {
      std::fprintf(stderr, "%s\n", r.error.c_str());
      return 1;
    }
    calls += r.calls;
    model_checked += r.model_checked;
    video += r.video_callbacks;
    audio += r.audio_callbacks;
    recordings += r.recordings_checked;
    if (r.slowest_ms > slowest_ms) {
      slowest_ms = r.slowest_ms;
      slowest_call = r.slowest_call;
    }
    violations.insert(violations.end(), r.violations.begin(), r.violations.end());
    if (k == 0) {
      threads_rest = r.threads_at_rest;
      fds_rest = r.fds_at_rest;
    }
    threads_after = r.threads_after;
    fds_after = r.fds_after;
    rounds.push_back(MeasureAtRest());
    const AtRest &m = rounds.back();
    std::printf("round %d: %llu calls, %llu model-checked; at rest: heap in use %zu KiB, "
                "resident %zu KiB (%zu KiB trimmed)\n",
                k + 1, static_cast<unsigned long long>(r.calls),
                static_cast<unsigned long long>(r.model_checked), m.heap_kib, m.rss_kib,
                m.trimmed_kib);
    std::fflush(stdout);
  }
  std::filesystem::remove_all(dir);

  std::printf("seconds %.0f in %d rounds, threads %u, first seed %llu\n", seconds, n, o.threads,
              static_cast<unsigned long long>(first_seed));
  std::printf("calls %llu (%.0f per second), %llu of them model-checked on private ports, "
              "slowest %.1f ms (%s)\n",
              static_cast<unsigned long long>(calls), double(calls) / seconds,
              static_cast<unsigned long long>(model_checked), slowest_ms, slowest_call.c_str());
  std::printf("callbacks: %llu video, %llu audio; recordings checked %llu\n",
              static_cast<unsigned long long>(video), static_cast<unsigned long long>(audio),
              static_cast<unsigned long long>(recordings));
  const AtRest &first = rounds.front(), &last = rounds.back();
  std::printf("heap in use at rest: %zu KiB after round 1, %zu KiB after round %d (%+ld KiB)\n",
              first.heap_kib, last.heap_kib, n, long(last.heap_kib) - long(first.heap_kib));
  std::printf("resident at rest, trimmed: %zu KiB after round 1, %zu KiB after round %d "
              "(%+ld KiB)\n",
              first.trimmed_kib, last.trimmed_kib, n,
              long(last.trimmed_kib) - long(first.trimmed_kib));
  std::printf("threads at rest %zu -> %zu, descriptors %zu -> %zu\n", threads_rest, threads_after,
              fds_rest, fds_after);
  std::printf("largest resident mappings at the end:\n");
  PrintLargestMappings(12);
  for (const auto &v : violations) std::printf("VIOLATION %s\n", v.c_str());
  return violations.empty() ? 0 : 1;
}

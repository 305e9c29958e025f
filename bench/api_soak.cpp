// Soak: the random-API stress of the test suite, for as long as asked
// (10 minutes by default) over all 64 ports, in the normal build. Prints the
// calls made, the slowest call and the resident memory at start and end.
//
//   bench_api_soak [--seconds N] [--threads N] [--seed N]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "stress/api_stress.h"
#include "support/temp_file.h"
#include "support/xvfb_server.h"

int main(int argc, char **argv) {
  tavro::test::StressOptions o;
  o.seconds = 600;
  o.seed = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--seconds")) o.seconds = std::strtod(argv[i + 1], nullptr);
    else if (!std::strcmp(argv[i], "--threads")) o.threads = uint32_t(std::strtoul(argv[i + 1], nullptr, 10));
    else if (!std::strcmp(argv[i], "--seed")) o.seed = std::strtoull(argv[i + 1], nullptr, 10);
    else {
      std::fprintf(stderr, "usage: %s [--seconds N] [--threads N] [--seed N]\n", argv[0]);
      return 2;
    }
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

  // A short run first, so the memory at start is taken once every port has
  // been used and the process's pools are warm.
  tavro::test::StressOptions warm = o;
  warm.seconds = 5;
  tavro::test::RunApiStress(warm);
  const size_t rss_start = tavro::test::ResidentKiB();
  const tavro::test::StressReport r = tavro::test::RunApiStress(o);
  const size_t rss_end = tavro::test::ResidentKiB();
  std::filesystem::remove_all(dir);
  if (!r.error.empty()) {
    std::fprintf(stderr, "%s\n", r.error.c_str());
    return 1;
  }
  std::printf("seconds %.0f, threads %u, seed %llu\n", o.seconds, o.threads,
              static_cast<unsigned long long>(o.seed));
  std::printf("calls %llu (%.0f per second), slowest %.1f ms (%s)\n",
              static_cast<unsigned long long>(r.calls), double(r.calls) / o.seconds, r.slowest_ms,
              r.slowest_call.c_str());
  std::printf("callbacks: %llu video, %llu audio; recordings checked %llu\n",
              static_cast<unsigned long long>(r.video_callbacks),
              static_cast<unsigned long long>(r.audio_callbacks),
              static_cast<unsigned long long>(r.recordings_checked));
  std::printf("resident memory: %zu KiB at start, %zu KiB at end (%+ld KiB)\n", rss_start, rss_end,
              long(rss_end) - long(rss_start));
  std::printf("threads at rest %zu -> %zu, descriptors %zu -> %zu\n", r.threads_at_rest,
              r.threads_after, r.fds_at_rest, r.fds_after);
  for (const auto &v : r.violations) std::printf("VIOLATION %s\n", v.c_str());
  return r.violations.empty() ? 0 : 1;
}

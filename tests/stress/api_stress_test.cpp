// The whole interface used at random from eight threads over all 64 ports,
// with windows on the private X server: every call returns in time with a
// result the interface allows (on a private port, the very result its state
// defines), recordings hold exactly what was accepted, no callback comes for
// a stopped port nor an unregistered one for a private port, and threads
// and descriptors come back to their count at rest.
//
// TAVRO_STRESS_SECONDS and TAVRO_STRESS_SEED change the run; a failing
// seed is printed so the call sequences can be run again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "stress/api_stress.h"
#include "support/temp_file.h"
#include "support/xvfb_server.h"

namespace {

double EnvOr(const char *name, double fallback) {
  const char *v = std::getenv(name);
  return v && *v ? std::strtod(v, nullptr) : fallback;
}

TEST(ApiStress, RandomCallsFromEightThreadsKeepEveryInvariant) {
  ASSERT_NE(tavro::test::SharedXServer(), nullptr);
  const auto dir = tavro::test::TempPath("api_stress", "");
  std::filesystem::create_directories(dir);
  tavro::test::StressOptions o;
  o.seconds = EnvOr("TAVRO_STRESS_SECONDS", 30);
  o.seed = static_cast<uint64_t>(EnvOr("TAVRO_STRESS_SEED", double(std::random_device{}() % 100000)));
  o.work_dir = dir.string();
  const tavro::test::StressReport r = tavro::test::RunApiStress(o);
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(r.error.empty()) << r.error;
  std::cout << "seed " << o.seed << ": " << r.calls << " calls, slowest " << r.slowest_ms << " ms ("
            << r.slowest_call << "), " << r.video_callbacks << " video and " << r.audio_callbacks
            << " audio callbacks, " << r.recordings_checked << " recordings checked, "
            << r.model_checked << " results model-checked\n";
  EXPECT_GT(r.calls, 1000u);
  EXPECT_GT(r.video_callbacks, 0u) << "nothing played";
  EXPECT_GT(r.model_checked, 0u) << "no private port was checked";
  std::string all;
  for (const auto &v : r.violations) all += "\n  " + v;
  EXPECT_TRUE(r.violations.empty()) << "seed " << o.seed << ":" << all;
}

}  // namespace

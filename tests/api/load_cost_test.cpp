// What loading the shared library costs in resident memory. The library
// makes the records of all 64 ports when it is loaded; a port that never
// opens a file must not hold memory for a file's index.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_command.h"

namespace {

// VmRSS of this process in kB; -1 when it cannot be read.
long ResidentKb() {
  FILE *f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmRSS:", 6) == 0) std::sscanf(line + 6, "%ld", &kb);
  std::fclose(f);
  return kb;
}

// Far above what loading costs (about 1 MB, most of it relocations and the
// ports' fixed records), far below the 28 MB that 64 whole key-frame
// indexes written at load took.
constexpr long kLoadBoundKb = 8 * 1024;

const std::string kLibrary = std::string(TAVRO_BINARY_DIR) + "/libtavro_mp4play.so";

// The libraries the library names as needed (their own needs come with
// them).
std::vector<std::string> NeededLibraries() {
  const auto r = tavro::test::RunCommand("objdump -p " + tavro::test::ShellQuote(kLibrary));
  std::vector<std::string> needed;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string tag, name;
    if (fields >> tag >> name && tag == "NEEDED") needed.push_back(name);
  }
  return needed;
}

[[noreturn]] void Fail(const std::string &why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::fflush(stderr);
  std::_Exit(2);
}

// Runs in a fresh process (the test program re-executed): the library must
// not have been loaded before. What it depends on is loaded first, so the
// growth is the library's own.
[[noreturn]] void LoadAndMeasure() {
  const std::vector<std::string> needed = NeededLibraries();
  if (needed.empty()) Fail("cannot read the needed libraries");
  for (const std::string &name : needed)
    if (!dlopen(name.c_str(), RTLD_NOW | RTLD_GLOBAL)) Fail(std::string("dlopen: ") + dlerror());
  const std::string &path = kLibrary;
  const long before = ResidentKb();
  void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  const long after = ResidentKb();
  if (!handle) Fail(std::string("dlopen: ") + dlerror());
  const long growth = after - before;
  std::fprintf(stderr, "resident memory grew by %ld kB on load\n", growth);
  std::fflush(stderr);
  std::_Exit(before > 0 && after > 0 && growth < kLoadBoundKb ? 0 : 1);
}

TEST(LoadCost, LoadingTheLibraryTakesLittleResidentMemory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(LoadAndMeasure(), testing::ExitedWithCode(0), "grew by");
}

}  // namespace

// The shared library seen from outside: its name and what it exports.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "api/header_exports.h"
#include "support/run_command.h"

namespace {

using tavro::test::DeclaredExports;
using tavro::test::RunCommand;
using tavro::test::ShellQuote;

const std::string kLibrary = std::string(TAVRO_BINARY_DIR) + "/libtavro_mp4play.so";

// Splits a line into its whitespace-separated fields.
std::vector<std::string> Fields(const std::string &line) {
  std::istringstream in(line);
  std::vector<std::string> fields;
  for (std::string f; in >> f;) fields.push_back(f);
  return fields;
}

TEST(SharedLibrary, SonameIsVersionOne) {
  const auto r = RunCommand("objdump -p " + ShellQuote(kLibrary));
  ASSERT_EQ(r.status, 0) << r.output;
  std::istringstream lines(r.output);
  std::string soname;
  for (std::string line; std::getline(lines, line);) {
    const auto f = Fields(line);
    if (f.size() == 2 && f[0] == "SONAME") soname = f[1];
  }
  EXPECT_EQ(soname, "libtavro_mp4play.so.1") << r.output;
}

// Only exports leave the library, each one declared in the public header
// with its exact name, all in the one version node.
TEST(SharedLibrary, DefinesOnlyDeclaredExports) {
  const std::set<std::string> declared = DeclaredExports();
  ASSERT_GT(declared.size(), 70u) << "the header could not be read";

  const auto r = RunCommand("nm -D --defined-only " + ShellQuote(kLibrary));
  ASSERT_EQ(r.status, 0) << r.output;
  std::istringstream lines(r.output);
  std::string line;
  std::set<std::string> exported;
  bool version_node = false;
  while (std::getline(lines, line)) {
    const auto f = Fields(line);
    ASSERT_EQ(f.size(), 3u) << "unexpected nm line: " << line;
    const std::string &type = f[1], &name = f[2];
    if (type == "A" && name == "TAVRO_MP4PLAY_1") {
      version_node = true;
      continue;
    }
    const std::string suffix = "@@TAVRO_MP4PLAY_1";
    ASSERT_TRUE(name.size() > suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        << "symbol outside the version node: " << name;
    const std::string base = name.substr(0, name.size() - suffix.size());
    EXPECT_EQ(type, "T") << base << " is not a function";
    EXPECT_TRUE(declared.count(base)) << base << " is exported but not declared in the header";
    exported.insert(base);
  }
  EXPECT_TRUE(version_node);
  EXPECT_TRUE(exported.count("TAVRO_MP4Play_GetSdkVersion"));
  EXPECT_TRUE(exported.count("TAVRO_MP4Play_GetLastError"));
}

// Hooks that only tests call stay out of the library: its own symbols
// (exported or not) name none.
TEST(SharedLibrary, CarriesNoTestHooks) {
  const auto r = RunCommand("nm -C " + ShellQuote(kLibrary));
  ASSERT_EQ(r.status, 0) << r.output;
  std::istringstream lines(r.output);
  int own = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("tavro::") == std::string::npos) continue;
    ++own;
    EXPECT_EQ(line.find("ForTest"), std::string::npos) << line;
    EXPECT_EQ(line.find("::Test"), std::string::npos) << line;
  }
  EXPECT_GT(own, 100) << "the library's own symbols were not listed";
}

}  // namespace

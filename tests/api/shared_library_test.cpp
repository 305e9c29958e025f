// The shared library seen from outside: its name and what it exports.
#include <gtest/gtest.h>

#include <cctype>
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

// The dynamic symbols the library defines, one a line of `nm -D`:
// "ADDRESS TYPE NAME".
struct DefinedSymbol {
  std::string type, name;
};
std::vector<DefinedSymbol> DefinedSymbols() {
  const auto r = RunCommand("nm -D --defined-only " + ShellQuote(kLibrary));
  EXPECT_EQ(r.status, 0) << r.output;
  std::istringstream lines(r.output);
  std::vector<DefinedSymbol> symbols;
  for (std::string line; std::getline(lines, line);) {
    const auto f = Fields(line);
    EXPECT_EQ(f.size(), 3u) << "unexpected nm line: " << line;
    if (f.size() == 3) symbols.push_back({f[1], f[2]});
  }
  return symbols;
}

const std::string kVersionSuffix = "@@TAVRO_MP4PLAY_1";

bool InVersionNode(const std::string &name) {
  return name.size() > kVersionSuffix.size() &&
         name.compare(name.size() - kVersionSuffix.size(), kVersionSuffix.size(),
                      kVersionSuffix) == 0;
}

// Only exports leave the library, each one declared in the public header
// with its exact name, all in the one version node.
TEST(SharedLibrary, DefinesOnlyDeclaredExports) {
  const std::set<std::string> declared = DeclaredExports();
  ASSERT_GT(declared.size(), 70u) << "the header could not be read";

  std::set<std::string> exported;
  bool version_node = false;
  for (const DefinedSymbol &s : DefinedSymbols()) {
    if (s.type == "A" && s.name == "TAVRO_MP4PLAY_1") {
      version_node = true;
      continue;
    }
    ASSERT_TRUE(InVersionNode(s.name)) << "symbol outside the version node: " << s.name;
    const std::string base = s.name.substr(0, s.name.size() - kVersionSuffix.size());
    EXPECT_EQ(s.type, "T") << base << " is not a function";
    EXPECT_TRUE(declared.count(base)) << base << " is exported but not declared in the header";
    exported.insert(base);
  }
  EXPECT_TRUE(version_node);
  EXPECT_TRUE(exported.count("TAVRO_MP4Play_GetSdkVersion"));
  EXPECT_TRUE(exported.count("TAVRO_MP4Play_GetLastError"));
}

// Hooks that only tests call stay out of the library: none of its own
// symbols, exported or local, names one. The test build's seams
// (TAVRO_TEST_SEAMS) are checked by name, since their names say nothing of
// tests; local symbols must be listed too, or the check would pass on a
// stripped library without looking.
TEST(SharedLibrary, CarriesNoTestHooks) {
  const auto r = RunCommand("nm -C --defined-only " + ShellQuote(kLibrary));
  ASSERT_EQ(r.status, 0) << r.output;
  static const char *const kHookNames[] = {
      "ForTest",          "::Test", "tavro::test::", "SetPayloadAllocator", "PictureCacheEnabled",
      "DisplayOffersYV12", "BurstDecodeEnabled", "DeadlinePacingEnabled", "ReversePeakBytes",
      "ResetReversePeak", "SetReverseBytes"};
  std::istringstream lines(r.output);
  int own = 0, local = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("tavro::") == std::string::npos) continue;
    ++own;
    const auto f = Fields(line);  // address, type, then the name's words
    if (f.size() >= 3 && f[1].size() == 1 && std::islower(static_cast<unsigned char>(f[1][0])))
      ++local;
    for (const char *hook : kHookNames) EXPECT_EQ(line.find(hook), std::string::npos) << line;
  }
  EXPECT_GT(own, 100) << "the library's own symbols were not listed";
  EXPECT_GT(local, 100) << "the library's local symbols were not listed";
}

// Every export the public header declares is defined by the library, as a
// function in its version node: the recorder's 79, and the extensions.
TEST(SharedLibrary, EveryDeclaredExportIsDefined) {
  ASSERT_EQ(tavro::test::RecorderExports().size(), 79u)
      << "the header could not be read, or the recorder's exports changed";
  const std::set<std::string> declared = DeclaredExports();
  std::set<std::string> missing = declared;
  for (const DefinedSymbol &s : DefinedSymbols())
    if (s.type == "T" && InVersionNode(s.name))
      missing.erase(s.name.substr(0, s.name.size() - kVersionSuffix.size()));
  EXPECT_TRUE(missing.empty()) << missing.size() << " declared exports are not defined, the first "
                               << (missing.empty() ? "" : *missing.begin());
}

}  // namespace

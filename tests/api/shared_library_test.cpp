// The shared library seen from outside: its name and what it exports.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "api/run_command.h"

namespace {

using tavro::test::RunCommand;
using tavro::test::ShellQuote;

const std::string kLibrary = std::string(TAVRO_BINARY_DIR) + "/libtavro_mp4play.so";

// Export names declared in the public header.
std::set<std::string> DeclaredExports() {
  std::ifstream in(std::string(TAVRO_SOURCE_DIR) + "/include/tavro_mp4play.h");
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  std::set<std::string> names;
  const std::regex decl(R"(TAVRO_CALL\s+(TAVRO_MP4Play_\w+)\s*\()");
  for (std::sregex_iterator it(s.begin(), s.end(), decl), end; it != end; ++it)
    names.insert((*it)[1]);
  return names;
}

TEST(SharedLibrary, SonameIsVersionOne) {
  const auto r = RunCommand("objdump -p " + ShellQuote(kLibrary));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(std::regex_search(r.output, std::regex(R"(SONAME\s+libtavro_mp4play\.so\.1\n)")))
      << r.output;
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
  const std::regex sym(R"(^[0-9a-fA-F]+\s+(\S)\s+(\S+)$)");
  while (std::getline(lines, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, sym)) << "unexpected nm line: " << line;
    const std::string type = m[1], name = m[2];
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

}  // namespace

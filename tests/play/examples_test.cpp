// The C examples as a user builds them: against an installed copy of the
// package, through pkg-config, each then run on a short recording.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "play/player_fixture.h"
#include "support/installed_package.h"

namespace tavro::test {
namespace {

namespace fs = std::filesystem;

class ExamplesTest : public XServerTest {
 protected:
  void SetUp() override {
    XServerTest::SetUp();
    cache_ = ReadBuildCache();
    ASSERT_FALSE(cache_["CMAKE_COMMAND"].empty()) << "no CMake cache in " << TAVRO_BINARY_DIR;
    std::string tmpl = (fs::temp_directory_path() / "tavro-examples-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    const CommandResult install = InstallBuild(cache_, root_ / "prefix");
    ASSERT_EQ(install.status, 0) << install.output;
  }
  void TearDown() override {
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
    XServerTest::TearDown();
  }

  // Builds examples/NAME.c with the installed package's pkg-config flags.
  ::testing::AssertionResult Build(const std::string &name) {
    const fs::path lib = InstalledLibDir(cache_, root_ / "prefix");
    const std::string flags = "$(PKG_CONFIG_PATH=" + ShellQuote((lib / "pkgconfig").string()) +
                              " pkg-config --cflags --libs tavro_mp4play xcb)";
    const CommandResult r = RunCommand(
        ShellQuote(cache_["CMAKE_C_COMPILER"]) + " -std=c11 -Wall -Wextra -Werror " +
        SanitizeFlags(cache_) + " " +
        ShellQuote(std::string(TAVRO_SOURCE_DIR) + "/examples/" + name + ".c") + " -o " +
        ShellQuote((root_ / name).string()) + " " + flags + " -lpthread");
    if (r.status != 0) return ::testing::AssertionFailure() << r.output;
    return ::testing::AssertionSuccess();
  }

  // Runs a built example (bounded by timeout) with the installed library.
  ToolRun Run(const std::string &name, const std::string &args) {
    const fs::path lib = InstalledLibDir(cache_, root_ / "prefix");
    return RunTool("LD_LIBRARY_PATH=" + ShellQuote(lib.string()) +
                   " " + ChildEnv() + "timeout 120 " + ShellQuote((root_ / name).string()) +
                   " " + args);
  }

  BuildCache cache_;
  fs::path root_;
};

TEST_F(ExamplesTest, BuildAgainstTheInstalledPackageAndRun) {
  TempFile rec("examples", ".rec");
  ASSERT_TRUE(WriteRecording(rec, 2));
  for (const char *name : {"minimal_player", "stream_feeder", "frame_grabber"})
    ASSERT_TRUE(Build(name)) << name;

  {
    SCOPED_TRACE("minimal_player plays in a window to the end of the file");
    const ToolRun r = Run("minimal_player", ShellQuote(rec.str()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("played"), std::string::npos) << r.out;
  }
  {
    SCOPED_TRACE("stream_feeder pushes every picture through the stream input");
    const ToolRun r = Run("stream_feeder", ShellQuote(rec.str()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("pictures 50"), std::string::npos) << r.out;
  }
  {
    SCOPED_TRACE("frame_grabber writes every 25th picture");
    const fs::path out = root_ / "frames";
    fs::create_directories(out);
    const ToolRun r = Run("frame_grabber", ShellQuote(rec.str()) + " 25 " + ShellQuote(out.string()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("pictures 50, written 2"), std::string::npos) << r.out;
    for (uint32_t index : {0u, 25u}) {
      char name[32];
      std::snprintf(name, sizeof name, "frame_%06u.ppm", index);
      const auto image = ReadImageFile((out / name).string());
      ASSERT_TRUE(image) << name;
      EXPECT_EQ(ReadCounter(*image), std::optional<uint32_t>(index)) << name;
      EXPECT_TRUE(ShowsBarsOf(*image, index)) << name;
    }
  }
}

// The README's lines for building and running an example, as a reader
// copies them: the shell block after the marker, with only the install
// prefix, the compiler (a sanitizer build's flags with it) and the
// recording put in. A line that stops working fails here.
TEST_F(ExamplesTest, TheReadmeLinesBuildAndRunAnExample) {
  std::ifstream in(std::string(TAVRO_SOURCE_DIR) + "/README.md");
  const std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t marker = readme.find("<!-- the examples test runs these lines as written -->");
  ASSERT_NE(marker, std::string::npos);
  const size_t open = readme.find("```sh\n", marker);
  ASSERT_NE(open, std::string::npos);
  const size_t close = readme.find("```", open + 6);
  ASSERT_NE(close, std::string::npos);
  std::string lines = readme.substr(open + 6, close - open - 6);
  EXPECT_NE(lines.find("pkg-config --cflags --libs tavro_mp4play xcb"), std::string::npos) << lines;

  TempFile rec("readme_example", ".rec");
  ASSERT_TRUE(WriteRecording(rec, 1));
  const fs::path prefix = root_ / "prefix";
  auto replace_all = [&lines](const std::string &from, const std::string &to) {
    for (size_t at = lines.find(from); at != std::string::npos; at = lines.find(from, at + to.size()))
      lines.replace(at, from.size(), to);
  };
  replace_all("/opt/tavro/lib", InstalledLibDir(cache_, prefix).string());
  replace_all("/opt/tavro", prefix.string());
  replace_all("\ncc ", "\n" + ShellQuote(cache_["CMAKE_C_COMPILER"]) + " " + SanitizeFlags(cache_) + " ");
  replace_all("samples/demo.rec", rec.str());
  // The lines run at the top of a tree: a folder of the test's own, with
  // the tree's examples in it, so nothing is written into the sources.
  std::error_code ec;
  fs::create_directory_symlink(fs::path(TAVRO_SOURCE_DIR) / "examples", root_ / "examples", ec);
  ASSERT_FALSE(ec) << ec.message();
  const std::string script = "cd " + ShellQuote(root_.string()) + " && " + ChildEnv() +
                             " bash -e -c " + ShellQuote(lines);
  const ToolRun r = RunTool("timeout 120 bash -c " + ShellQuote(script));
  EXPECT_EQ(r.status, 0) << lines << r.out << r.err;
  EXPECT_NE(r.out.find("played"), std::string::npos) << r.out << r.err;
}

}  // namespace
}  // namespace tavro::test

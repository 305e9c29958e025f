// Installs the build into a fresh prefix and builds a small C program
// against it twice, through pkg-config and through the CMake package, the
// two ways a user links the library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "support/installed_package.h"
#include "support/run_command.h"

namespace {

namespace fs = std::filesystem;
using tavro::test::RunCommand;
using tavro::test::ShellQuote;

// The exit status carries the verdict: 0 needs version 16 and also the failure value 0xFFFFFFFF
// for port 64, the first number above the valid range. The printed line lets the test check the
// version separately.
const char kConsumer[] = R"(#include <stdio.h>
#include <tavro_mp4play.h>
int main(void) {
  uint32_t version = TAVRO_MP4Play_GetSdkVersion();
  printf("sdk version %u\n", (unsigned)version);
  return version == 16 && TAVRO_MP4Play_GetLastError(64) == 0xFFFFFFFFu ? 0 : 1;
}
)";

// The project enables C alone, so the package has to be usable from a build that sets up no C++
// compiler.
const char kConsumerCMake[] = R"(cmake_minimum_required(VERSION 3.25)
project(tavro_consumer C)
find_package(tavro_mp4play 1 REQUIRED)
add_executable(consumer consumer.c)
target_link_libraries(consumer PRIVATE tavro_mp4play::tavro_mp4play)
)";

void WriteFile(const fs::path &path, const std::string &text) {
  std::ofstream out(path);
  out << text;
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cache_ = tavro::test::ReadBuildCache();
    ASSERT_FALSE(cache_["CMAKE_COMMAND"].empty()) << "no CMake cache in " << TAVRO_BINARY_DIR;
    std::string tmpl = (fs::temp_directory_path() / "tavro-install-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer,
    // and tmpl holds the real name only afterwards. root_ is set after this check and stays empty
    // if setup stops earlier.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    prefix_ = root_ / "prefix";
    WriteFile(root_ / "consumer.c", kConsumer);
    sanitize_ = tavro::test::SanitizeFlags(cache_);
  }
  void TearDown() override {
    std::error_code ec;
    // An empty root_ means no directory was made. The error_code overload keeps a failed removal
    // from throwing out of the teardown.
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

  // A fatal assertion leaves just this function, so the caller wraps the call in
  // ASSERT_NO_FATAL_FAILURE to stop the test as well.
  void Install() {
    const auto r = tavro::test::InstallBuild(cache_, prefix_);
    ASSERT_EQ(r.status, 0) << r.output;
  }

  fs::path LibDir() { return tavro::test::InstalledLibDir(cache_, prefix_); }

  tavro::test::BuildCache cache_;
  fs::path root_, prefix_;
  std::string sanitize_;
};

// Both consumers share one install, and each builds in its own place under root_. The trace names
// tell which of the two a failure belongs to.
TEST_F(InstallTest, PkgConfigAndCMakeConsumersBuildAndRun) {
  ASSERT_NO_FATAL_FAILURE(Install());
  ASSERT_TRUE(fs::exists(prefix_ / "include" / "tavro_mp4play.h"));
  ASSERT_TRUE(fs::exists(LibDir() / "pkgconfig" / "tavro_mp4play.pc"));

  {
    SCOPED_TRACE("pkg-config");
    const std::string env = "PKG_CONFIG_PATH=" + ShellQuote((LibDir() / "pkgconfig").string());
    const fs::path exe = root_ / "consumer_pc";
    // The assignment stands inside $( ), so it reaches pkg-config and not the compiler. The
    // substitution is left unquoted for the shell to split it into separate flags, and it follows
    // the source file so that the linker meets the libraries after the code that needs them.
    const auto build = RunCommand(
        ShellQuote(cache_["CMAKE_C_COMPILER"]) + " " + sanitize_ + " " +
        ShellQuote((root_ / "consumer.c").string()) + " -o " + ShellQuote(exe.string()) +
        " $(" + env + " pkg-config --cflags --libs tavro_mp4play)");
    ASSERT_EQ(build.status, 0) << build.output;
    // The loader is given the library directory here, unlike in the CMake run below.
    const auto run = RunCommand("LD_LIBRARY_PATH=" + ShellQuote(LibDir().string()) + " " +
                                ShellQuote(exe.string()));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("sdk version 16"), std::string::npos) << run.output;
  }
  {
    SCOPED_TRACE("CMake package");
    WriteFile(root_ / "CMakeLists.txt", kConsumerCMake);
    const fs::path bin = root_ / "cmake-build";
    // Compiler and Ninja come from the cache of the build under test, so the consumer uses the
    // same tools. The sanitizer flags go to both compiling and linking, because an instrumented
    // library needs its runtime in the program too.
    const auto configure = RunCommand(
        ShellQuote(cache_["CMAKE_COMMAND"]) + " -S " + ShellQuote(root_.string()) + " -B " +
        ShellQuote(bin.string()) + " -G Ninja -DCMAKE_MAKE_PROGRAM=" +
        ShellQuote(cache_["CMAKE_MAKE_PROGRAM"]) +
        " -DCMAKE_C_COMPILER=" + ShellQuote(cache_["CMAKE_C_COMPILER"]) +
        " -DCMAKE_PREFIX_PATH=" + ShellQuote(prefix_.string()) + " -DCMAKE_C_FLAGS=" +
        ShellQuote(sanitize_) + " -DCMAKE_EXE_LINKER_FLAGS=" + ShellQuote(sanitize_));
    ASSERT_EQ(configure.status, 0) << configure.output;
    const auto build = RunCommand(ShellQuote(cache_["CMAKE_COMMAND"]) + " --build " +
                                  ShellQuote(bin.string()));
    ASSERT_EQ(build.status, 0) << build.output;
    // The build tree's run path points at the imported library: no
    // LD_LIBRARY_PATH, so this also checks where the package says it lives.
    const auto run = RunCommand(ShellQuote((bin / "consumer").string()));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("sdk version 16"), std::string::npos) << run.output;
  }
}

}  // namespace

// The build installed into a prefix of the test's own, and what a program
// built against that copy needs from the build's CMake cache: the compiler,
// the sanitizer flags (an instrumented library needs an instrumented
// program) and the install directories.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "support/run_command.h"

namespace tavro::test {

using BuildCache = std::map<std::string, std::string>;

// Values of CMakeCache.txt in the build tree; empty when there is none.
BuildCache ReadBuildCache();

// -fsanitize=... when the build is instrumented, else empty.
std::string SanitizeFlags(BuildCache &cache);

// cmake --install of the build tree into prefix.
CommandResult InstallBuild(BuildCache &cache, const std::filesystem::path &prefix);

// The installed library folder under prefix.
std::filesystem::path InstalledLibDir(BuildCache &cache, const std::filesystem::path &prefix);

}  // namespace tavro::test

/*
 * Reads the build tree's CMake cache into a map, then takes from it the command that installs the
 * build, the sanitizer flags and the library folder. The lookups use operator[], which needs a map
 * that is not const: a missing key reads as empty and is added.
 */
#include "support/installed_package.h"

#include <fstream>

namespace tavro::test {

BuildCache ReadBuildCache() {
  BuildCache values;
  std::ifstream in(std::string(TAVRO_BINARY_DIR) + "/CMakeCache.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line[0] == '/') continue;
    const auto colon = line.find(':');
    const auto eq = line.find('=');
    // NAME:PATH=/a=b is kept as NAME with /a=b: the type is dropped and only the first equals sign
    // splits.
    if (colon == std::string::npos || eq == std::string::npos || colon > eq) continue;
    values[line.substr(0, colon)] = line.substr(eq + 1);
  }
  return values;
}

std::string SanitizeFlags(BuildCache &cache) {
  return cache["TAVRO_SANITIZE"].empty() ? "" : "-fsanitize=" + cache["TAVRO_SANITIZE"];
}

CommandResult InstallBuild(BuildCache &cache, const std::filesystem::path &prefix) {
  return RunCommand(ShellQuote(cache["CMAKE_COMMAND"]) + " --install " +
                    ShellQuote(TAVRO_BINARY_DIR) + " --prefix " + ShellQuote(prefix.string()));
}

std::filesystem::path InstalledLibDir(BuildCache &cache, const std::filesystem::path &prefix) {
  return prefix / cache["CMAKE_INSTALL_LIBDIR"];
}

}  // namespace tavro::test

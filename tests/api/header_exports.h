// The export names that the public header declares, read from the header
// itself, so tests notice an export that is added, renamed or left out.
#pragma once

#include <set>
#include <string>

namespace tavro::test {

// The heading of the header's last section, whose exports go past the
// recorder's own interface.
inline constexpr const char *kExtensionsHeading = "Extensions beyond the recorder's interface";

std::set<std::string> DeclaredExports();
// The exports declared before that section: the recorder's own interface.
std::set<std::string> RecorderExports();

}  // namespace tavro::test

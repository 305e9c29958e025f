// The export names that the public header declares, read from the header
// itself, so tests notice an export that is added, renamed or left out.
#pragma once

#include <set>
#include <string>

namespace tavro::test {

std::set<std::string> DeclaredExports();

}  // namespace tavro::test

/*
 * Finds export names by searching the header's text, not the compiled library. Both public
 * functions read the file afresh and pass its text, whole or cut at the extensions heading, to one
 * scanner, which returns a sorted set without duplicates.
 */
#include "api/header_exports.h"

#include <cctype>
#include <fstream>
#include <sstream>

namespace tavro::test {

namespace {
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// A file that can't be opened yields an empty string, and so an empty set of names.
std::string HeaderText() {
  std::ifstream in(std::string(TAVRO_SOURCE_DIR) + "/include/tavro_mp4play.h");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every declaration reads "TAVRO_CALL TAVRO_MP4Play_Name(".
std::set<std::string> ExportsIn(const std::string &s) {
  const std::string call = "TAVRO_CALL ";
  const std::string marker = call + "TAVRO_MP4Play_";
  std::set<std::string> names;
  for (size_t at = s.find(marker); at != std::string::npos; at = s.find(marker, at + 1)) {
    const size_t begin = at + call.size();
    size_t end = begin;
    while (end < s.size() && IsNameChar(s[end])) ++end;
    // The bracket must follow the name directly, so a mention without an argument list is not
    // counted.
    if (end < s.size() && s[end] == '(') names.insert(s.substr(begin, end - begin));
  }
  return names;
}
}  // namespace

std::set<std::string> DeclaredExports() { return ExportsIn(HeaderText()); }

std::set<std::string> RecorderExports() {
  const std::string s = HeaderText();
  const size_t extensions = s.find(kExtensionsHeading);
  // Without the heading nothing is cut, and the result equals DeclaredExports().
  return ExportsIn(extensions == std::string::npos ? s : s.substr(0, extensions));
}

}  // namespace tavro::test

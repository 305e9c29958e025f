// Parsing of the option values the subcommands share.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>

namespace tavro::mux {

// A whole decimal number in the type's range, nothing else.
template <typename T>
bool ParseNumber(const std::string &text, T &value) {
  const char *end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return !text.empty() && ec == std::errc() && ptr == end;
}

// WxH.
inline bool ParseSize(const std::string &text, int &w, int &h) {
  const size_t x = text.find_first_of("xX");
  return x != std::string::npos && ParseNumber(text.substr(0, x), w) && ParseNumber(text.substr(x + 1), h);
}

// Seconds with up to three decimals, as milliseconds.
inline bool ParseSeconds(const std::string &text, uint32_t &ms) {
  const size_t dot = text.find('.');
  uint32_t whole = 0, frac = 0;
  if (!ParseNumber(text.substr(0, dot), whole) || whole > 4000000) return false;
  if (dot != std::string::npos) {
    std::string digits = text.substr(dot + 1);
    if (digits.empty() || digits.size() > 3) return false;
    digits.resize(3, '0');
    if (!ParseNumber(digits, frac)) return false;
  }
  ms = whole * 1000 + frac;
  return true;
}

}  // namespace tavro::mux

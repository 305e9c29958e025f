// A small JSON reader and the string quoting for the writer, enough for the
// export manifests: objects, arrays, strings, numbers, true, false, null.
// Numbers are kept as doubles and as their text (sizes and offsets above
// 2^53 keep their digits).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tavro::writer {

struct JsonValue {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;  // a string's value, a number's digits
  std::vector<JsonValue> items;
  std::map<std::string, JsonValue> members;

  // A member, or a null value when there is none (or this is no object).
  const JsonValue &operator[](const std::string &name) const;
  // A number's digits as an unsigned integer; false when it is none.
  bool as_uint(uint64_t &value) const;
};

// False with error naming the byte where the text stops being JSON.
bool ParseJson(const std::string &text, JsonValue &value, std::string &error);

// "text" with the characters JSON needs escaped.
std::string JsonQuote(const std::string &text);

}  // namespace tavro::writer

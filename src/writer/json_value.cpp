/*
 * Reads JSON text into a tree of JsonValue and quotes strings for writing. ParseJson clears the
 * target and runs a recursive-descent Parser that moves one index forward through the text; when a
 * step fails, that index gives the byte in the error message. Lookups on the finished tree answer
 * with a shared null value when a member is missing, so callers can chain them.
 */
#include "writer/json_value.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace tavro::writer {

namespace {

// Deep nesting is no manifest; the bound keeps the recursion small.
constexpr int kMaxDepth = 64;

class Parser {
 public:
  explicit Parser(const std::string &text) : s_(text) {}

  bool document(JsonValue &v, std::string &error) {
    if (!value(v, 0)) {
      error = "not JSON at byte " + std::to_string(i_);
      return false;
    }
    space();
    if (i_ != s_.size()) {
      error = "text after the JSON at byte " + std::to_string(i_);
      return false;
    }
    return true;
  }

 private:
  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
  }
  // Skips white space first, even when the character after it turns out to be another one.
  bool take(char c) {
    space();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool word(const char *w) {
    const std::string_view sv(w);
    if (s_.compare(i_, sv.size(), sv) != 0) return false;
    i_ += sv.size();
    return true;
  }

  // c comes from four hex digits, so three bytes are enough. U+00E9 gives C3 A9.
  static void AppendUtf8(std::string &out, uint32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }

  bool string(std::string &out) {
    if (!take('"')) return false;
    out.clear();
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      if (c == '"') return true;
      // Raw control characters are not allowed in a JSON string. The cast lets UTF-8 bytes from
      // 0x80 up pass where char is signed.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) return false;
      const char e = s_[i_++];
      switch (e) {
        case '"': case '\\': case '/': out += e; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          if (i_ + 4 > s_.size()) return false;
          uint32_t code = 0;
          const auto [p, ec] = std::from_chars(s_.data() + i_, s_.data() + i_ + 4, code, 16);
          // All four characters must be hex digits; from_chars stops early at any other.
          if (ec != std::errc() || p != s_.data() + i_ + 4) return false;
          i_ += 4;
          AppendUtf8(out, code);
          break;
        }
        default: return false;
      }
    }
    return false;
  }

  bool number(JsonValue &v) {
    const size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    // Collects a run of number characters and leaves the judging to strtod: 1-2 is taken whole,
    // but strtod stops at the minus and the value is refused.
    while (i_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[i_])) || s_[i_] == '.' || s_[i_] == 'e' ||
                              s_[i_] == 'E' || s_[i_] == '+' || s_[i_] == '-'))
      ++i_;
    if (i_ == start) return false;
    v.kind = JsonValue::Kind::Number;
    v.text = s_.substr(start, i_ - start);
    char *end = nullptr;
    v.number = std::strtod(v.text.c_str(), &end);
    return end && *end == '\0';
  }

  bool value(JsonValue &v, int depth) {
    // The outermost value has depth 0, so one at depth 65 is refused.
    if (depth > kMaxDepth) return false;
    space();
    if (i_ >= s_.size()) return false;
    const char c = s_[i_];
    if (c == '{') {
      ++i_;
      v.kind = JsonValue::Kind::Object;
      if (take('}')) return true;
      do {
        std::string name;
        space();
        if (!string(name) || !take(':')) return false;
        if (!value(v.members[name], depth + 1)) return false;
      } while (take(','));
      return take('}');
    }
    if (c == '[') {
      ++i_;
      v.kind = JsonValue::Kind::Array;
      if (take(']')) return true;
      do {
        v.items.emplace_back();
        // After a comma another value must follow, so [1,] fails here.
        if (!value(v.items.back(), depth + 1)) return false;
      } while (take(','));
      return take(']');
    }
    if (c == '"') {
      v.kind = JsonValue::Kind::String;
      return string(v.text);
    }
    if (word("true") || word("false")) {
      v.kind = JsonValue::Kind::Bool;
      // Both words end in e; only true has a u before it.
      v.boolean = s_[i_ - 1] == 'e' && s_[i_ - 2] == 'u';
      return true;
    }
    if (word("null")) return true;
    return number(v);
  }

  // A reference, so the text must outlive the parser.
  const std::string &s_;
  size_t i_ = 0;
};

}  // namespace

const JsonValue &JsonValue::operator[](const std::string &name) const {
  // Static, so the returned reference stays valid after the call.
  static const JsonValue kNull;
  const auto it = members.find(name);
  return kind == Kind::Object && it != members.end() ? it->second : kNull;
}

bool JsonValue::as_uint(uint64_t &value) const {
  if (kind != Kind::Number) return false;
  // Reads the kept digits, not the double. A minus, fraction or exponent fails: 12.5 stops at the
  // point and returns false, though value then already holds 12.
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && p == text.data() + text.size();
}

bool ParseJson(const std::string &text, JsonValue &value, std::string &error) {
  value = JsonValue{};
  return Parser(text).document(value, error);
}

std::string JsonQuote(const std::string &text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += esc;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

}  // namespace tavro::writer

/*
 * Reads and prints clock times and durations as microsecond counts. ParseClockPoint picks one of
 * three forms by the look of the text and passes it to a parser that must use up the whole string.
 * The small readers share a cursor i that moves past what they accept, so they are called in text
 * order. Nothing is kept between calls.
 */
#include "writer/clock_time.h"

#include <charconv>
#include <cstdio>
#include <ctime>

namespace tavro::writer {

namespace {

constexpr int64_t kSecondUs = 1000000;

// Whole digits at text[i..], exactly `count` of them when count > 0.
bool Digits(const std::string &text, size_t &i, int count, int64_t &value) {
  const size_t start = i;
  value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && (count == 0 || static_cast<int>(i - start) < count)) {
    if (value > 1000000000000ll) return false;
    value = value * 10 + (text[i] - '0');
    ++i;
  }
  return i > start && (count == 0 || static_cast<int>(i - start) == count);
}

// ".25" after a number, as microseconds; nothing there is 0.
bool Fraction(const std::string &text, size_t &i, int64_t &us) {
  us = 0;
  if (i >= text.size() || text[i] != '.') return true;
  ++i;
  // Each digit weighs a tenth of the one before: ".25" is 200000 + 50000. From the seventh digit
  // on the scale is 0, so further digits are accepted but add nothing. A dot without digits is
  // refused.
  int64_t scale = kSecondUs / 10;
  const size_t start = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    us += (text[i] - '0') * scale;
    scale /= 10;
    ++i;
  }
  return i > start;
}

// Seconds and a fraction: "1798234200.25".
bool SecondsWithFraction(const std::string &text, size_t &i, int64_t &us) {
  int64_t whole = 0, frac = 0;
  if (!Digits(text, i, 0, whole) || !Fraction(text, i, frac)) return false;
  us = whole * kSecondUs + frac;
  return true;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // January and February count as months of the previous year, which puts the leap day at the end.
  // 1970-01-01 becomes year 1969, day 306: era 4, yoe 369, doe 135080, and 584388 + 135080 -
  // 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Months from March on repeat in groups of five with 153 days, which this division turns into
  // the day of the year.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool ParseIso(const std::string &text, int64_t &us) {
  size_t i = 0;
  int64_t y, mo, d, h, mi, s, frac;
  auto expect = [&](char c) { return i < text.size() && text[i++] == c; };
  if (!Digits(text, i, 4, y) || !expect('-') || !Digits(text, i, 2, mo) || !expect('-') || !Digits(text, i, 2, d))
    return false;
  if (i >= text.size() || (text[i] != 'T' && text[i] != ' ')) return false;
  ++i;
  if (!Digits(text, i, 2, h) || !expect(':') || !Digits(text, i, 2, mi) || !expect(':') || !Digits(text, i, 2, s) ||
      !Fraction(text, i, frac))
    return false;
  // What follows the seconds must be empty or mean UTC; other zones are refused, not converted.
  const std::string zone = text.substr(i);
  if (!zone.empty() && zone != "Z" && zone != "+00:00" && zone != "+0000") return false;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return false;
  // A second of 60 is accepted and equals the first second of the next minute.
  us = ((DaysFromCivil(y, mo, d) * 24 + h) * 60 + mi) * 60 * kSecondUs + s * kSecondUs + frac;
  return true;
}

// "90s", "1.5", "2m", "1h30m", "01:30", "1:02:03.5".
bool ParseOffset(const std::string &text, int64_t &us) {
  // Fields before the last colon build up minutes: in "1:02:03.5" total goes 1, then 62, giving 62
  // * 60 + 3.5 = 3723.5 seconds. At most two colons are allowed.
  if (text.find(':') != std::string::npos) {
    size_t i = 0;
    int64_t total = 0, part = 0;
    int fields = 0;
    for (;;) {
      const size_t colon = text.find(':', i);
      if (colon == std::string::npos) break;
      // Stopping anywhere but at the colon means the field held something other than digits.
      if (!Digits(text, i, 0, part) || i != colon) return false;
      total = total * 60 + part;
      ++i;
      ++fields;
    }
    int64_t last = 0;
    if (fields > 2 || !SecondsWithFraction(text, i, last) || i != text.size()) return false;
    us = total * 60 * kSecondUs + last;
    return true;
  }
  size_t i = 0;
  us = 0;
  bool any = false;
  // Adds up number and unit pairs: "1h30m" is 3600 + 1800 seconds. A number without a unit means
  // seconds and must stand alone. Empty text leaves any false and is refused.
  while (i < text.size()) {
    int64_t value = 0;
    if (!SecondsWithFraction(text, i, value)) return false;
    int64_t unit = 1;
    if (i < text.size()) {
      const char c = text[i++];
      if (c == 'h') unit = 3600;
      else if (c == 'm') unit = 60;
      else if (c != 's') return false;
    } else if (any) {
      return false;  // "1h30" leaves the 30's unit unsaid
    }
    us += value * unit;
    any = true;
  }
  return any;
}

}  // namespace

bool ParseClockPoint(const std::string &text, ClockPoint &point) {
  // Parsed into a local, so the caller's point changes only on success.
  ClockPoint p;
  p.given = true;
  if (!text.empty() && text[0] == '+') {
    p.offset = true;
    if (!ParseOffset(text.substr(1), p.us)) return false;
  } else if (text.size() >= 10 && text[4] == '-') {
    if (!ParseIso(text, p.us)) return false;
  } else {
    size_t i = 0;
    if (!SecondsWithFraction(text, i, p.us) || i != text.size()) return false;
  }
  point = p;
  return true;
}

std::string FormatClock(int64_t us) {
  // Rounds down also before 1970, where plain division would round towards zero. For us = -1 the
  // second is -1 and the remainder 999 ms, printed as 1969-12-31T23:59:59.999Z.
  const int64_t second = us >= 0 ? us / kSecondUs : (us - kSecondUs + 1) / kSecondUs;
  const std::time_t t = static_cast<std::time_t>(second);
  std::tm tm{};
  // Fills the local tm in UTC, without the static buffer that gmtime shares between threads.
  gmtime_r(&t, &tm);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>((us - second * kSecondUs) / 1000));
  return text;
}

std::string FormatDuration(int64_t us) {
  // The sign is taken off first so that the remainders below are not negative; -500000 prints as
  // "-0.500 s".
  const bool negative = us < 0;
  if (negative) us = -us;
  const int64_t ms = us / 1000;
  // 3723040 ms splits into 1, 2, 3 and 40, printed as 1:02:03.040. Leading fields that are zero
  // are left out, and microseconds below a millisecond are cut off.
  const int64_t h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60, rest = ms % 1000;
  char text[48];
  if (h > 0)
    std::snprintf(text, sizeof text, "%s%lld:%02lld:%02lld.%03lld", negative ? "-" : "", static_cast<long long>(h),
                  static_cast<long long>(m), static_cast<long long>(s), static_cast<long long>(rest));
  else if (m > 0)
    std::snprintf(text, sizeof text, "%s%lld:%02lld.%03lld", negative ? "-" : "", static_cast<long long>(m),
                  static_cast<long long>(s), static_cast<long long>(rest));
  else
    std::snprintf(text, sizeof text, "%s%lld.%03lld s", negative ? "-" : "", static_cast<long long>(s),
                  static_cast<long long>(rest));
  return text;
}

}  // namespace tavro::writer

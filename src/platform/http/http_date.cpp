/*
 * Converts between time_t and HTTP date text in GMT, with its own English name tables so that the
 * locale plays no part. Parsing tries three fixed layouts in turn, each with a Reader that eats
 * the text from the left and must have nothing left over. build() checks the ranges and turns the
 * fields into seconds by way of a day count. The weekday must be a known name but is not compared
 * with the date.
 */
#include "platform/http/http_date.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace zentrik::platform::http {
namespace {

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, so the leap day comes last and
  // shifts no other month.
  y -= m <= 2;
  // Division truncates toward zero; the - 399 makes it round down for negative years, which keeps
  // yoe within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Months count from March here: March 1 gives 0 and April 1 gives (153 + 2) / 5 = 31.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 1970-01-01 has era 4, yoe 369, doy 306 and doe 135080, and 584388 + 135080 - 719468 is 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}
  bool lit(std::string_view t) {
    if (s_.substr(0, t.size()) != t) return false;
    s_.remove_prefix(t.size());
    return true;
  }
  // Exactly `n` digits; with `space_pad` a leading space may stand for a zero.
  bool digits(int n, int& out, bool space_pad = false) {
    if (s_.size() < static_cast<std::size_t>(n)) return false;
    out = 0;
    for (int i = 0; i < n; ++i) {
      char c = s_[i];
      if (space_pad && i == 0 && c == ' ') continue;
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    s_.remove_prefix(n);
    return true;
  }
  bool month(int& out) {
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
      if (lit(kMonths[i])) {
        out = static_cast<int>(i) + 1;
        return true;
      }
    }
    return false;
  }
  bool oneOf(const auto& names) {
    for (std::string_view n : names)
      if (lit(n)) return true;
    return false;
  }
  bool time(int& h, int& mi, int& sec) {
    return digits(2, h) && lit(":") && digits(2, mi) && lit(":") && digits(2, sec);
  }
  bool done() const { return s_.empty(); }

 private:
  std::string_view s_;
};

std::optional<std::time_t> build(int y, int mo, int d, int h, int mi, int s) {
  // Second 60 is let through for leap seconds and lands on the start of the next minute.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
  std::int64_t days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  return static_cast<std::time_t>(days * 86400 + h * 3600 + mi * 60 + s);
}

}  // namespace

std::string formatHttpDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  // The table views cover whole string literals, so data() is NUL-terminated as %s requires.
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                kDays[static_cast<std::size_t>(tm.tm_wday) % 7].data(), tm.tm_mday,
                kMonths[static_cast<std::size_t>(tm.tm_mon) % 12].data(), tm.tm_year + 1900,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::optional<std::time_t> parseHttpDate(std::string_view text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  {
    // Each layout starts over with a new Reader, since a failed attempt may have eaten part of the
    // text.
    Reader r(text);
    if (r.oneOf(kDays) && r.lit(", ") && r.digits(2, d) && r.lit(" ") && r.month(mo) &&
        r.lit(" ") && r.digits(4, y) && r.lit(" ") && r.time(h, mi, s) && r.lit(" GMT") && r.done())
      return build(y, mo, d, h, mi, s);
  }
  {
    Reader r(text);
    // Two-digit years turn at 70: 94 becomes 1994 and 69 becomes 2069.
    if (r.oneOf(kLongDays) && r.lit(", ") && r.digits(2, d) && r.lit("-") && r.month(mo) &&
        r.lit("-") && r.digits(2, y) && r.lit(" ") && r.time(h, mi, s) && r.lit(" GMT") && r.done())
      return build(y < 70 ? 2000 + y : 1900 + y, mo, d, h, mi, s);
  }
  {
    Reader r(text);
    if (r.oneOf(kDays) && r.lit(" ") && r.month(mo) && r.lit(" ") && r.digits(2, d, true) &&
        r.lit(" ") && r.time(h, mi, s) && r.lit(" ") && r.digits(4, y) && r.done())
      return build(y, mo, d, h, mi, s);
  }
  return std::nullopt;
}

}  // namespace zentrik::platform::http

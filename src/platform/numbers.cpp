/*
 * Converts between doubles, integers and text, answering input it refuses with nullopt. The exact
 * double-to-integer forms test for a whole value and leave the range test to the truncating forms.
 * parseDouble works in stages: special words, then a syntax check of the whole text, then removal
 * of "_", so that strtod_l sees only text already known to be well formed. The formatters take NaN
 * and infinities out before they produce digits. Calls share nothing but one "C" locale object,
 * created on first use.
 */
#include "platform/numbers.h"

#include <fmt/format.h>
#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace zentrik::platform {
namespace {

// 2^63 is exactly representable; every double below it and at or above -2^63 fits an int64.
constexpr double kTwo63 = 9223372036854775808.0;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHexLetter(char c) {
  const char l = lower(c);
  return l >= 'a' && l <= 'f';
}

// Each character after the sign is checked first, because from_chars would stop quietly at a bad
// one and, once a "+" is dropped, would read "+-5" as -5. A value too large for Int comes back as
// an error code and gives nullopt.
template <typename Int>
std::optional<Int> parseDecimal(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (!isDigit(c)) return std::nullopt;
  }
  // from_chars takes "-" but not "+".
  if (text[0] == '+') text.remove_prefix(1);
  Int value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

size_t commonPrefixIgnoreCase(std::string_view s, std::string_view word) {
  size_t n = 0;
  while (n < s.size() && n < word.size() && lower(s[n]) == word[n]) ++n;
  return n;
}

// "inf", "infinity" with an optional sign, and "nan" without one.
std::optional<double> parseSpecial(std::string_view s) {
  if (s.empty()) return std::nullopt;
  double sign = 1;
  std::string_view rest = s;
  if (rest[0] == '+' || rest[0] == '-') {
    if (rest[0] == '-') sign = -1;
    rest.remove_prefix(1);
  } else if (lower(rest[0]) == 'n') {
    if (rest.size() == 3 && commonPrefixIgnoreCase(rest, "nan") == 3) {
      return std::numeric_limits<double>::quiet_NaN();
    }
    return std::nullopt;
  }
  const size_t n = commonPrefixIgnoreCase(rest, "infinity");
  // The size test refuses leftovers: "info" matches 3 letters but is 4 long, while "infin" matches
  // 5, the length of neither word.
  if ((n == 3 || n == 8) && rest.size() == n) return sign * std::numeric_limits<double>::infinity();
  return std::nullopt;
}

// "_" must stand between two digits, or between a base prefix and a digit.
bool underscoresOk(std::string_view s) {
  // The class of the previous character: '^' at the start, '0' for a digit or base prefix, '_' for
  // an underscore, '!' for anything else. "1_000.5" passes; "1__0" fails at the second "_" and
  // "1_.5" at the dot.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    if (isDigit(s[i]) || (hex && isHexLetter(s[i]))) {
      saw = '0';
      continue;
    }
    if (s[i] == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Checks the literal's syntax; true when the whole text is one well-formed number.
bool wellFormedFloat(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool hex = false;
  // A bare "0x" does not count as a prefix: it is scanned as the digit 0, stops at the "x" and
  // fails the full-length test below.
  if (i + 2 < s.size() && s[i] == '0' && lower(s[i + 1]) == 'x') {
    hex = true;
    i += 2;
  }
  bool underscores = false;
  bool saw_dot = false;
  bool saw_digits = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      if (saw_dot) break;
      saw_dot = true;
    } else if (isDigit(c) || (hex && isHexLetter(c))) {
      saw_digits = true;
    } else {
      break;
    }
  }
  if (!saw_digits) return false;
  if (i < s.size() && lower(s[i]) == (hex ? 'p' : 'e')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size() || !isDigit(s[i])) return false;
    for (; i < s.size() && (isDigit(s[i]) || s[i] == '_'); ++i) {
      if (s[i] == '_') underscores = true;
    }
  } else if (hex) {
    return false;
  }
  if (i != s.size()) return false;
  // The scans above accept "_" without regard to its neighbours, so its placement is checked here.
  return !underscores || underscoresOk(s);
}

locale_t cLocale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

// Formats twice: the first call only measures, since "%f" of 1e300 needs over 300 characters. The
// extra byte holds the terminating NUL and is cut off at the end.
std::string printfDouble(const char* format, int precision, double v) {
  const int n = std::snprintf(nullptr, 0, format, precision, v);
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), format, precision, v);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::optional<std::string> specialText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  return std::nullopt;
}

}  // namespace

std::optional<int64_t> doubleToInt64(double v) {
  if (!std::isfinite(v) || v != std::trunc(v)) return std::nullopt;
  return truncateToInt64(v);
}

std::optional<int32_t> doubleToInt32(double v) {
  if (!std::isfinite(v) || v != std::trunc(v)) return std::nullopt;
  return truncateToInt32(v);
}

std::optional<int64_t> truncateToInt64(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  const double t = std::trunc(v);
  // The upper bound is exclusive because 2^63 itself does not fit, and the largest int64, 2^63 -
  // 1, has no exact double to compare with.
  if (t < -kTwo63 || t >= kTwo63) return std::nullopt;
  return static_cast<int64_t>(t);
}

std::optional<int32_t> truncateToInt32(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  const double t = std::trunc(v);
  // Both int32 limits are exact doubles, so they are inclusive. The fraction is already gone:
  // 2147483647.9 gives 2147483647.
  if (t < -2147483648.0 || t > 2147483647.0) return std::nullopt;
  return static_cast<int32_t>(t);
}

std::optional<int64_t> parseInt64(std::string_view text) { return parseDecimal<int64_t>(text); }

std::optional<int32_t> parseInt32(std::string_view text) { return parseDecimal<int32_t>(text); }

std::optional<double> parseDouble(std::string_view text) {
  if (std::optional<double> special = parseSpecial(text)) return special;
  if (!wellFormedFloat(text)) return std::nullopt;
  std::string plain;
  plain.reserve(text.size());
  for (char c : text) {
    if (c != '_') plain += c;
  }
  char* end = nullptr;
  // The fixed locale keeps "." as the decimal point whatever locale the process has set.
  const double v = strtod_l(plain.c_str(), &end, cLocale());
  if (end != plain.c_str() + plain.size()) return std::nullopt;
  // Overflow, as in "1e999"; a spelled-out "inf" has already returned above.
  if (std::isinf(v)) return std::nullopt;
  return v;
}

std::string formatG(double v, int precision) {
  if (std::optional<std::string> s = specialText(v)) return *s;
  if (precision >= 0) return printfDouble("%.*g", precision, v);
  char buf[512];
  auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view text(buf, static_cast<size_t>(sci.ptr - buf));
  const size_t e = text.find('e');
  int exponent = 0;
  // from_chars takes "-" but not "+", so "e+05" is read from "05" and "e-05" from "-05".
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  exponent);
  if (v == 0) exponent = 0;
  // 100000 is "1e+05" here and goes on to the fixed form; 1000000 stays "1e+06". The fixed form
  // reuses `buf`, which `text` points into, so `text` must not be read after it.
  if (exponent < -4 || exponent >= 6) return std::string(text);
  auto fixed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, static_cast<size_t>(fixed.ptr - buf));
}

std::string formatF(double v, int precision) {
  if (std::optional<std::string> s = specialText(v)) return *s;
  return printfDouble("%.*f", precision < 0 ? 6 : precision, v);
}

// Expects a text that parseInt64 has already refused: digits alone then mean it was too large, so
// a valid "5" would also be called out of range. An empty text or a lone sign is invalid syntax.
std::string intParseErrorText(std::string_view text) {
  bool digits = !text.empty();
  const size_t start = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  if (start == text.size()) digits = false;
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') digits = false;
  }
  return fmt::format("parsing \"{}\": {}", text, digits ? "value out of range" : "invalid syntax");
}

}  // namespace zentrik::platform

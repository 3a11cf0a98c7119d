#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zentrik::platform {

// Double to integer without undefined behaviour. The exact forms accept only whole values inside
// the target range; the truncating forms cut the fraction toward zero first (what an integer
// conversion of a float does) and still refuse NaN, infinities and values out of range.
std::optional<int64_t> doubleToInt64(double v);
std::optional<int32_t> doubleToInt32(double v);
std::optional<int64_t> truncateToInt64(double v);
std::optional<int32_t> truncateToInt32(double v);

// Decimal text to integer: an optional "+" or "-", then one or more ASCII digits, nothing else
// (no blanks, no "_", no base prefix), inside the target range.
std::optional<int64_t> parseInt64(std::string_view text);
std::optional<int32_t> parseInt32(std::string_view text);

// Why a text failed parseInt64, as a log shows it: `parsing "<text>": value out of range` for
// sign and digits too large for the type, `parsing "<text>": invalid syntax` for anything else.
std::string intParseErrorText(std::string_view text);

// Text to double with the rules of a strict float parser for program literals:
//  - optional sign; decimal mantissa with at least one digit and an optional "." ("1.5", ".5",
//    "5."), optional exponent "e"/"E" with optional sign and at least one digit;
//  - hexadecimal mantissa "0x1.8p3", where the binary exponent "p" is required;
//  - "_" only between digits (or right after a "0x" prefix): "1_000.5" reads, "1__0" does not;
//  - "inf", "infinity" (optionally signed) and "nan", in any case;
//  - no surrounding blanks.
// A well-formed value too large for a double is refused (nullopt); one too small reads as 0 or a
// subnormal. The nearest double is returned.
std::optional<double> parseDouble(std::string_view text);

// printf-style float texts with the conventions user-facing texts need: "%.<p>g" and "%.<p>f".
// Infinities and NaN are written "+Inf", "-Inf" and "NaN". A negative precision for formatG
// means the shortest text that reads back to the same value, with an exponent when the decimal
// exponent is below -4 or at least 6 ("%v" of a float: 100000, 1e+06, 1.5e-05).
// formatF(v) is "%f" (6 decimals).
std::string formatG(double v, int precision = -1);
std::string formatF(double v, int precision = 6);

}  // namespace zentrik::platform

#include "platform/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zentrik::platform {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(NumbersTest, DoubleToIntegerAtTheEdges) {
  const double two63 = 9223372036854775808.0;
  const double below_two63 = std::nextafter(two63, 0.0);  // 9223372036854774784
  EXPECT_EQ(doubleToInt64(below_two63), int64_t{9223372036854774784});
  EXPECT_EQ(doubleToInt64(-two63), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(doubleToInt64(two63), std::nullopt);
  EXPECT_EQ(doubleToInt64(std::nextafter(-two63, -kInf)), std::nullopt);
  EXPECT_EQ(doubleToInt64(1.5), std::nullopt);
  EXPECT_EQ(doubleToInt64(-0.0), 0);
  for (double bad : {kNaN, kInf, -kInf}) {
    EXPECT_EQ(doubleToInt64(bad), std::nullopt);
    EXPECT_EQ(truncateToInt64(bad), std::nullopt);
    EXPECT_EQ(doubleToInt32(bad), std::nullopt);
    EXPECT_EQ(truncateToInt32(bad), std::nullopt);
  }
  EXPECT_EQ(truncateToInt64(1.9), 1);
  EXPECT_EQ(truncateToInt64(-1.9), -1);
  EXPECT_EQ(truncateToInt64(two63), std::nullopt);

  EXPECT_EQ(doubleToInt32(2147483647.0), 2147483647);
  EXPECT_EQ(doubleToInt32(-2147483648.0), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(doubleToInt32(2147483648.0), std::nullopt);
  EXPECT_EQ(truncateToInt32(2147483647.9), 2147483647);
  EXPECT_EQ(truncateToInt32(-2147483648.9), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(truncateToInt32(-2147483649.0), std::nullopt);
}

TEST(NumbersTest, DecimalTextToInteger) {
  struct Case {
    std::string in;
    std::optional<int64_t> want;
  };
  const std::vector<Case> cases = {
      {"0", 0},
      {"42", 42},
      {"+5", 5},
      {"-0", 0},
      {"007", 7},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1_000", std::nullopt},
      {"0x10", std::nullopt},
      {"1.0", std::nullopt},
      {"١", std::nullopt},  // Arabic-Indic digit one
  };
  for (const Case& c : cases) EXPECT_EQ(parseInt64(c.in), c.want) << "'" << c.in << "'";
  EXPECT_EQ(parseInt32("2147483647"), 2147483647);
  EXPECT_EQ(parseInt32("-2147483648"), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(parseInt32("2147483648"), std::nullopt);
}

TEST(NumbersTest, TextToDouble) {
  struct Case {
    std::string in;
    std::optional<double> want;  // nullopt: refused
  };
  const std::vector<Case> cases = {
      {"1.5", 1.5},
      {".5", 0.5},
      {"5.", 5.0},
      {"-2", -2.0},
      {"+2", 2.0},
      {"1e3", 1000.0},
      {"1E-3", 0.001},
      {"1e+3", 1000.0},
      {"0.1", 0.1},
      {"1_000.5", 1000.5},
      {"0x1p-2", 0.25},
      {"0x1.8p1", 3.0},
      {"0x_1p0", 1.0},
      {"1e-400", 0.0},  // underflow reads as zero
      {"4.9e-324", 4.9e-324},
      {"inf", kInf},
      {"+Inf", kInf},
      {"-infinity", -kInf},
      {"", std::nullopt},
      {".", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"1.2.3", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1,5", std::nullopt},
      {"1__0", std::nullopt},
      {"_1", std::nullopt},
      {"1_", std::nullopt},
      {"1_.5", std::nullopt},
      {"0x1", std::nullopt},  // hexadecimal needs its "p" exponent
      {"0x1e3", std::nullopt},
      {"1e400", std::nullopt},  // out of range
      {"infin", std::nullopt},
      {"+nan", std::nullopt},
      {"1d", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseDouble(c.in), c.want) << "'" << c.in << "'";
  ASSERT_TRUE(parseDouble("NaN").has_value());
  EXPECT_TRUE(std::isnan(*parseDouble("nan")));
}

TEST(NumbersTest, FormatsLikePrintfWithInfAndNaNSpelledOut) {
  struct Case {
    double v;
    int precision;
    std::string g;
  };
  const std::vector<Case> cases = {
      {1.5, 4, "1.5"},
      {100, 4, "100"},
      {1234.5, 4, "1234"},  // exact tie rounds to even
      {1235.5, 4, "1236"},
      {12345, 4, "1.234e+04"},
      {0.0001, 4, "0.0001"},
      {0.00001234, 4, "1.234e-05"},
      {-2.5, 4, "-2.5"},
      {0, 4, "0"},
      {2.0 / 3.0, 4, "0.6667"},
      {kInf, 4, "+Inf"},
      {-kInf, 4, "-Inf"},
      {kNaN, 4, "NaN"},
      // Shortest forms.
      {100000, -1, "100000"},
      {1e6, -1, "1e+06"},
      {123456789, -1, "1.23456789e+08"},
      {0.1 + 0.2, -1, "0.30000000000000004"},
      {1.5e-5, -1, "1.5e-05"},
      {0.0001, -1, "0.0001"},
      {0, -1, "0"},
      {-0.0, -1, "-0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(formatG(c.v, c.precision), c.g) << c.v << " " << c.precision;

  EXPECT_EQ(formatF(1.5), "1.500000");
  EXPECT_EQ(formatF(2.345, 2), "2.35");  // 2.345 is stored a little above
  EXPECT_EQ(formatF(1.005, 2), "1.00");  // and 1.005 a little below
  EXPECT_EQ(formatF(0.125, 2), "0.12");  // exact tie rounds to even
  EXPECT_EQ(formatF(-0.001, 2), "-0.00");
  EXPECT_EQ(formatF(1e20, 0), "100000000000000000000");
  EXPECT_EQ(formatF(kInf, 2), "+Inf");
}

}  // namespace
}  // namespace zentrik::platform

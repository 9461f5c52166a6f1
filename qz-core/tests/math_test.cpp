/*
 * Checks four moving averages and the true range against values worked out by hand. The averages
 * share one signature, so a case names its function as text, average() turns the name into a
 * callable, and check() runs it and compares length and elements. An input of length L with period
 * n gives L - n + 1 values, and none if n is zero or larger than L. True range gives one value per
 * candle.
 */
#include "qz_core/math.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

using namespace qz::core;

namespace {

using Average = std::function<std::vector<double>(std::span<const double>, std::size_t)>;

// Seventeen significant digits are enough to tell any two different doubles apart, so a failure
// shows differences in the last bit.
std::string show(const std::vector<double>& v) {
  std::ostringstream os;
  os.precision(17);
  os << '[';
  for (std::size_t i = 0; i < v.size(); ++i) os << (i ? ", " : "") << v[i];
  os << ']';
  return os.str();
}

// The tolerance is an absolute bound on each element, and 0 asks for equality.
struct AverageCase {
  const char* function;
  std::vector<double> input;
  std::size_t n;
  std::vector<double> expected;
  double tolerance;
};

// Any name other than the first three gives wma, so a misspelled name in a case would test wma
// without a complaint.
Average average(std::string_view name) {
  if (name == "wilder_smooth") return math::wilder_smooth;
  if (name == "ema") return math::ema;
  if (name == "sma") return math::sma;
  return math::wma;
}

void check(const AverageCase& c) {
  const std::vector<double> got = average(c.function)(c.input, c.n);
  const std::string context = std::string(c.function) + "(" + show(c.input) + ", n = " + std::to_string(c.n) +
                              ")\n    expected " + show(c.expected) + "\n    computed " + show(got) +
                              "\n    tolerance " + std::to_string(c.tolerance);
  // A wrong length ends only this call of check(), so the caller goes on with its next case. It
  // must come before the loop, which indexes both vectors.
  ASSERT_EQ(got.size(), c.expected.size()) << context;
  for (std::size_t i = 0; i < got.size(); ++i) {
    // A NaN result fails here too, because every ordered comparison with NaN is false.
    EXPECT_LE(std::fabs(got[i] - c.expected[i]), c.tolerance) << "element " << i << " of " << context;
  }
}

// The candles all share the same time and have no values in the two optional fields; the expected
// ranges depend on high, low and close alone.
Candle bar(double open, double high, double low, double close) {
  return Candle{std::chrono::sys_seconds{}, open, high, low, close, std::nullopt, std::nullopt};
}

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TEST(SeriesAverages, ReferenceValues) {
  // With period 2, wilder_smooth starts at the mean (1 + 2) / 2 = 1.5 and goes on with (1.5 + 3) /
  // 2 = 2.25. ema starts at the same mean but weights the new value by 2 / (2 + 1), giving 1.5 +
  // 1.5 * 2 / 3 = 2.5. wma weights the newest value most: (1 * 1 + 2 * 2) / 3 = 5 / 3.
  const std::vector<double> ramp = {1, 2, 3, 4};
  const std::vector<double> prices = {44.34, 44.09, 44.15, 43.61, 44.33, 44.83, 45.10, 45.42};
  const AverageCase cases[] = {
      {"sma", ramp, 2, {1.5, 2.5, 3.5}, 1e-12},
      {"wma", ramp, 2, {5.0 / 3, 8.0 / 3, 11.0 / 3}, 1e-12},
      {"ema", ramp, 2, {1.5, 2.5, 3.5}, 1e-12},
      {"wilder_smooth", ramp, 2, {1.5, 2.25, 3.125}, 1e-12},
      // period equal to the length: one value, the (weighted) mean
      {"sma", ramp, 4, {2.5}, 1e-12},
      {"ema", ramp, 4, {2.5}, 1e-12},
      {"wilder_smooth", ramp, 4, {2.5}, 1e-12},
      {"wma", ramp, 4, {3.0}, 1e-12},
      // a price series, period 3 (sma and wma from exact rational sums)
      {"sma", prices, 3, {44.193333333333335, 43.95, 44.03, 44.25666666666667, 44.75333333333333, 45.11666666666667}, 1e-9},
      {"wma", prices, 3, {44.16166666666667, 43.87, 44.06, 44.46, 44.88166666666667, 45.215}, 1e-9},
      {"ema", prices, 3,
       {44.193333333333335, 43.90166666666667, 44.115833333333335, 44.47291666666666, 44.78645833333333,
        45.103229166666665},
       1e-9},
      {"wilder_smooth", prices, 3,
       {44.193333333333335, 43.99888888888889, 44.10925925925926, 44.34950617283951, 44.599670781893,
        44.87311385459534},
       1e-9},
  };
  for (const auto& c : cases) check(c);
}

TEST(SeriesAverages, PeriodZeroTooLongOrEmptyInputGivesNothing) {
  const std::vector<double> ramp = {1, 2, 3, 4};
  for (const char* f : {"wilder_smooth", "ema", "sma", "wma"}) {
    check({f, ramp, 0, {}, 0});
    check({f, ramp, 5, {}, 0});
    check({f, {}, 0, {}, 0});
    check({f, {}, 1, {}, 0});
  }
}

TEST(SeriesAverages, PeriodOneGivesTheInput) {
  // Mixed signs and sizes from 0.0025 to a million let rounding show. wilder_smooth and wma must
  // return the input bit for bit, while ema and sma may be off by 1e-9.
  const std::vector<double> values = {0.1, 0.7, -3.2, 1e6, 2.5e-3, 17.0};
  check({"wilder_smooth", values, 1, values, 0});  // exact
  check({"wma", values, 1, values, 0});            // exact
  check({"ema", values, 1, values, 1e-9});
  check({"sma", values, 1, values, 1e-9});
}

TEST(SeriesAverages, ConstantSeriesStaysConstant) {
  const std::vector<double> flat(12, 7.25);
  for (const char* f : {"wilder_smooth", "ema", "sma", "wma"}) {
    // Twelve values with period 5 leave 12 - 5 + 1 = 8 results.
    check({f, flat, 5, std::vector<double>(8, 7.25), 1e-12});
  }
}

TEST(SeriesAverages, OutputIsReservedOnceAtItsFinalLength) {
  const std::vector<double> values = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  for (const char* f : {"wilder_smooth", "ema", "sma", "wma"}) {
    auto out = average(f)(values, 5);
    EXPECT_EQ(out.size(), 5u) << f;
    // A vector that grows as it is filled would usually end with spare capacity. Equality holds
    // when the final length is reserved first and the vector is moved, not rebuilt, on its way
    // out.
    EXPECT_EQ(out.capacity(), out.size()) << f;
  }
  const std::vector<Candle> bars(9, bar(1, 2, 0.5, 1.5));
  auto tr = math::true_range(bars);
  EXPECT_EQ(tr.capacity(), tr.size());
}

TEST(TrueRange, ReferenceValues) {
  struct Row {
    const char* what;
    std::vector<Candle> candles;
    // The first value is high - low. Each later one is the largest of high - low, |high - previous
    // close| and |low - previous close|: for the gap up, 12 - 11 = 1, 12 - 10 = 2 and 11 - 10 = 1
    // give 2.
    std::vector<double> expected;
  } rows[] = {
      {"empty", {}, {}},
      {"single candle", {bar(10, 12, 9, 11)}, {3}},
      {"inside bar", {bar(10, 12, 9, 11), bar(11, 11.5, 10.5, 11)}, {3, 1}},
      {"gap up", {bar(9, 10.5, 9, 10), bar(11.5, 12, 11, 11.5)}, {1.5, 2}},       // high - previous close
      {"gap down", {bar(19, 21, 19, 20), bar(15, 15, 14, 14.5)}, {2, 6}},        // |low - previous close|
      {"wide bar", {bar(10, 10, 10, 10), bar(10, 13, 8, 9)}, {0, 5}},
      {"series", {bar(1, 2, 1, 1.5), bar(1.5, 1.75, 1.25, 1.5), bar(2, 2.5, 2, 2.25)}, {1, 0.5, 1}},
  };
  for (const auto& r : rows) {
    auto got = math::true_range(r.candles);
    const std::string context =
        std::string(r.what) + ": expected " + show(r.expected) + ", computed " + show(got);
    ASSERT_EQ(got.size(), r.expected.size()) << context;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], r.expected[i], 1e-12) << context;
  }
}

// Needs a maximum that skips NaN, as std::fmax does. A chain of plain comparisons could return NaN
// or not depending on the order of its operands.
TEST(TrueRange, NanOperandsAreIgnoredInTheMaximum) {
  // previous close unknown: both distances are NaN, the bar's own range stands
  auto a = math::true_range(std::vector<Candle>{bar(1, 2, 1, kNan), bar(2, 3, 1.5, 2)});
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[1], 1.5) << show(a);

  // high unknown: only |low - previous close| is a number
  auto b = math::true_range(std::vector<Candle>{bar(1, 2, 1, 2), bar(2, kNan, 0.5, 1)});
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[1], 1.5) << show(b);

  // the first value is a plain difference, so NaN stays NaN there
  auto c = math::true_range(std::vector<Candle>{bar(1, kNan, 1, 1)});
  ASSERT_EQ(c.size(), 1u);
  EXPECT_TRUE(std::isnan(c[0])) << show(c);
}

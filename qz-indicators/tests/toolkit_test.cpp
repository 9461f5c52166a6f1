/*
 * Pins down the helpers that the indicator strategies share: reading parameters as numbers, counts
 * or flags, building valid and invalid results, choosing a candle's volume, writing numbers as
 * metadata and computing the RSI series. Much of it concerns awkward input such as NaN,
 * infinities, absent keys and counts near the largest size_t. The cases are independent and share
 * just the three constants below.
 */
#include "qz_indicators/toolkit.hpp"

#include "candles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
const double kNaN = std::nan("");
const double kInf = std::numeric_limits<double>::infinity();

// Converting a double that is negative, NaN or too large to an unsigned integer is undefined in
// C++ once the truncated value does not fit, so to_count must settle these before any cast. NaN
// and negatives give 0, and values from 2^64 upwards, the last row, give kMax.
TEST(ToCount, TruncatesClampsAndSaturates) {
  struct Row {
    double value;
    std::size_t count;
  };
  const Row rows[] = {{14.0, 14}, {14.9, 14}, {0.99, 0}, {0.0, 0},      {-0.0, 0},     {-3.0, 0},
                      {kNaN, 0},  {-kInf, 0}, {kInf, kMax}, {1e30, kMax}, {1.8446744073709552e19, kMax}};
  for (const auto& row : rows) EXPECT_EQ(to_count(row.value), row.count) << "value " << row.value;
}

TEST(Params, FallbackOnlyForAbsentKeys) {
  const ParamMap params{{"period", 21.7}, {"momentum_mode", 0.5}, {"switch", 0.51}};
  EXPECT_EQ(param(params, "period", 14.0), 21.7);
  EXPECT_EQ(param(params, "missing", 14.0), 14.0);
  EXPECT_EQ(count_param(params, "period", 14.0), 21u);
  EXPECT_EQ(count_param({}, "period", 14.0), 14u);
  EXPECT_FALSE(flag_param(params, "momentum_mode", 1.0));  // exactly 0.5 is off
  EXPECT_TRUE(flag_param(params, "switch", 0.0));
  EXPECT_TRUE(flag_param({}, "switch", 1.0));
}

// Unsigned arithmetic wraps: kMax + 2 would become 1, and a minimum candle count of 1 would let a
// tiny series through. Saturating keeps an enormous period impossible to satisfy.
TEST(Counts, MinimumsSaturateInsteadOfWrapping) {
  EXPECT_EQ(add_counts(14, 2), 16u);
  EXPECT_EQ(add_counts(kMax, 2), kMax);
  EXPECT_EQ(add_counts(kMax - 1, 1), kMax);
  EXPECT_EQ(mul_counts(5, 12), 60u);
  EXPECT_EQ(mul_counts(kMax / 2, 3), kMax);
}

TEST(ValidResult, PricedAtNewestCloseAndNeverCarriesNonFiniteStops) {
  const auto candles = t::from_closes({1.0, 2.0, 3.5});
  TradeSignal tr = trade(SignalAction::Buy, candles, "because");
  EXPECT_EQ(tr.price, 3.5);
  tr.stop_loss = kInf;
  tr.take_profit = 4.0;
  Signal s = valid(tr, nlohmann::json{{"x", 1}});
  ASSERT_TRUE(s.signal);
  EXPECT_TRUE(s.valid);
  EXPECT_FALSE(s.error);
  EXPECT_FALSE(s.signal->stop_loss);
  // Comparing an optional with a plain number fails when the optional is empty, so this also
  // proves that the finite target survived while the infinite stop was dropped.
  EXPECT_EQ(s.signal->take_profit, 4.0);

  // The roles are swapped for the second half: the stop is now finite and the target is NaN, which
  // shows that each field is filtered by itself.
  tr.stop_loss = 2.0;
  tr.take_profit = kNaN;
  s = valid(tr, std::nullopt);
  EXPECT_EQ(s.signal->stop_loss, 2.0);
  EXPECT_FALSE(s.signal->take_profit);
  EXPECT_FALSE(s.metadata);
}

TEST(InvalidResult, FormatsTheTemplateAndCarriesNothingElse) {
  Signal s = invalid("RSI requires at least {} candles, got {}", std::size_t{16}, std::size_t{15});
  EXPECT_EQ(s.error, "RSI requires at least 16 candles, got 15");
  EXPECT_FALSE(s.valid);
  EXPECT_FALSE(s.signal);
  EXPECT_FALSE(s.metadata);
}

TEST(CandleVolume, TickVolumeThenVolumeThenOne) {
  Candle c{qz::core::from_unix(0), 1, 2, 0.5, 1.5, 7.0, 9000.0};
  EXPECT_EQ(candle_volume(c), 7.0);
  c.tick_volume.reset();
  EXPECT_EQ(candle_volume(c), 9000.0);
  c.volume.reset();
  EXPECT_EQ(candle_volume(c), 1.0);
  c.tick_volume = 0.0;  // present, even when 0
  EXPECT_EQ(candle_volume(c), 0.0);
}

// JSON has no notation for NaN or infinity, so such values become null; a finite whole number
// keeps its ".0" and stays a floating-point value.
TEST(MetadataNumber, NonFiniteIsNull) {
  EXPECT_EQ(number(70.0).dump(), "70.0");
  EXPECT_TRUE(number(kNaN).is_null());
  EXPECT_TRUE(number(-kInf).is_null());
}

// Turns a series into one line, with "-" for each position without a value, so that warm-up length
// and values are compared together. The separator test works because each element adds at least
// one character.
std::string describe(const std::vector<std::optional<double>>& series) {
  std::string out;
  for (const auto& v : series) {
    if (!out.empty()) out += ' ';
    out += v ? fmt::format("{:.4}", num(*v)) : "-";
  }
  return out;
}

TEST(RsiSeries, WarmUpAndValues) {
  struct Row {
    const char* name;
    std::vector<double> closes;
    std::size_t period;
    const char* expected;
  };
  // For the seed row the first two changes, +1 and -1, average to gain 0.5 and loss 0.5, giving
  // 50. The next +1 smooths them to 0.75 and 0.25, giving 75, and another to 0.875 and 0.125,
  // giving 87.5. A zero average loss gives 100 even when nothing moved, as the constant row shows.
  const Row rows[] = {
      {"empty", {}, 14, ""},
      {"period 0", {1, 2, 3}, 0, "- - -"},
      {"period equals count", {1, 2, 3}, 3, "- - -"},
      {"seed then smoothing", {1, 2, 1, 2, 3}, 2, "- - 50.0000 75.0000 87.5000"},
      {"rising", {1, 2, 3, 4, 5}, 2, "- - 100.0000 100.0000 100.0000"},
      {"constant", {5, 5, 5, 5}, 2, "- - 100.0000 100.0000"},
      {"falling", {5, 4, 3, 2}, 2, "- - 0.0000 0.0000"},
      {"one loss in four", {10, 11, 12, 13, 12}, 3, "- - - 100.0000 66.6667"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(describe(rsi_series(t::from_closes(row.closes), row.period)), row.expected) << row.name;
  }
}

// Fourteen changes need fifteen closes, so the first value sits at index 14, and with one candle
// fewer the series keeps its length but holds no value.
TEST(RsiSeries, FifteenCandlesPeriodFourteenGiveOneValue) {
  const auto series15 = rsi_series(t::from_closes(t::random_walk(15, 3)), 14);
  ASSERT_EQ(series15.size(), 15u);
  for (std::size_t i = 0; i < 14; ++i) EXPECT_FALSE(series15[i]) << i;
  EXPECT_TRUE(series15[14]);
  const auto series14 = rsi_series(t::from_closes(t::random_walk(14, 3)), 14);
  EXPECT_EQ(std::count(series14.begin(), series14.end(), std::nullopt), 14);
}

}  // namespace

#include "window_stats.hpp"

#include "qz_core/math.hpp"
#include "qz_indicators/bands.hpp"
#include "qz_indicators/statistics.hpp"

#include "candles.hpp"

#include <gtest/gtest.h>

namespace ws = qz::indicators::window_stats;
namespace math = qz::core::math;

namespace {

// The one-pass forms must agree with the core series bit for bit, or a
// strategy's answer would depend on which one it used.
TEST(WindowStats, OnePassAveragesEqualTheCoreSeries) {
  const auto candles = qz::indicators::testing::from_closes(qz::indicators::testing::random_walk(300, 13));
  const std::vector<double> tr = math::true_range(candles);
  for (std::size_t i = 0; i < candles.size(); ++i) ASSERT_EQ(ws::true_range_at(candles, i), tr[i]) << i;

  const std::vector<double> closes = ws::closes(candles);
  for (std::size_t period : {1u, 2u, 14u, 299u}) {
    const auto series = math::ema(closes, period);
    const auto [previous, last] =
        ws::ema_last_two(closes.size(), period, [&](std::size_t i) { return closes[i]; });
    EXPECT_EQ(last, series.back()) << period;
    EXPECT_EQ(previous, series[series.size() - 2]) << period;
  }
}

// The band and z-score strategies read the moving average as math::sma's
// last value: a running sum from the first close. Each row is a list where
// that sum and a fresh sum of the last window round apart in the last bit.
TEST(WindowStats, TheMovingAverageIsTheCoreSmasLastValueBitForBit) {
  namespace ind = qz::indicators;
  struct Case {
    std::vector<double> closes;
    std::size_t period;
  };
  const std::vector<double> walk = ind::testing::random_walk(300, 13);
  const Case cases[] = {
      {{0.1, 0.2, 0.3, 0.4}, 2},              // 0.3500000000000001, not 0.35
      {{0.1, 0.7, 0.3, 0.9, 0.6}, 2},         // 0.7499999999999999, not 0.75
      {{1.1, 1.2, 1.3, 1.4, 1.5}, 2},         // 1.4499999999999997, not 1.45
      {{2000.1, 2000.3, 2000.7, 2001.1}, 3},  // 2000.6999999999996, not 2000.7
      {walk, 20},
  };
  for (const auto& c : cases) {
    const auto candles = ind::testing::from_closes(c.closes);
    const double sma = math::sma(c.closes, c.period).back();
    ASSERT_NE(ws::mean(std::span(c.closes).last(c.period)), sma) << "the row must tell the two sums apart";
    EXPECT_EQ(ws::sma_last_close(candles, c.period), sma) << c.period;
    const qz::core::ParamMap params{{"period", static_cast<double>(c.period)}};
    const auto read = [&](const auto& strategy, const char* key) {
      return strategy.analyze(candles, params).metadata->at(key).template get<double>();
    };
    EXPECT_EQ(read(ind::BollingerBandsStrategy{}, "middle"), sma) << c.period;
    EXPECT_EQ(read(ind::BbPercentBStrategy{}, "middle"), sma) << c.period;
    EXPECT_EQ(read(ind::ZScoreMeanReversionStrategy{}, "mean"), sma) << c.period;
    EXPECT_EQ(read(ind::MeanReversionStrategy{}, "mean"), sma) << c.period;
  }
}

TEST(WindowStats, MeanAndDeviation) {
  const std::vector<double> values = {2, 4, 4, 4, 5, 5, 7, 9};
  EXPECT_EQ(ws::mean(values), 5.0);
  EXPECT_EQ(ws::population_sd(values, 5.0), 2.0);
  EXPECT_TRUE(std::isnan(ws::mean(std::vector<double>{}))) << "a counted mean of nothing is not a number";
}

}  // namespace

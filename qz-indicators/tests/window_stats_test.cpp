#include "window_stats.hpp"

#include "qz_core/math.hpp"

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

TEST(WindowStats, MeanAndDeviation) {
  const std::vector<double> values = {2, 4, 4, 4, 5, 5, 7, 9};
  EXPECT_EQ(ws::mean(values), 5.0);
  EXPECT_EQ(ws::population_sd(values, 5.0), 2.0);
  EXPECT_TRUE(std::isnan(ws::mean(std::vector<double>{}))) << "a counted mean of nothing is not a number";
}

}  // namespace

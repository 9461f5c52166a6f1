/*
 * Exercises the ADX strategy on one zigzag series and its mirror image, so that the same strength
 * of 22.38 is judged against different thresholds and in both directions. Further cases cover too
 * few candles, extreme periods and a market that does not move at all.
 */
#include "qz_indicators/trend.hpp"

#include "trend/trend_cases.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

// A zigzag drift up: high 100 + 0.46 i, one point higher on even bars and
// lower on odd ones; two points tall; open = close = the middle. The mirror
// image drifts down with the same strength.
std::vector<qz::core::Candle> drift(bool up) {
  // Highs and lows step by +2.46 and -1.54 in turn, so both directional indicators receive
  // movement and the ADX stays moderate. A plain ramp would move one way only and could not land
  // between the thresholds 20 and 25.
  std::vector<t::Ohlc> rows;
  for (int i = 0; i < 60; ++i) {
    const double high = 100 + 0.46 * i + (i % 2 == 0 ? 1 : -1);
    rows.push_back({high - 1, high, high - 2, high - 1});
  }
  return t::bars(up ? rows : t::mirrored(rows));
}

TEST(AdxStrategy, Outcomes) {
  struct Row {
    const char* name;
    std::vector<qz::core::Candle> candles;
    ParamMap params;
    const char* expected;
  };
  const AdxStrategy s;
  // An empty map falls back to a threshold of 25, while default_params supplies 20, so the same
  // candles hold in one case and buy in the other. Rounding touches the text only: 22.38 is above
  // the displayed 22, yet the row holds because the comparison uses 22.5.
  const Row rows[] = {
      {"empty map compares with 25", drift(true), {}, "hold | ADX 22.38 below threshold 25 (weak/no trend)"},
      {"registry map compares with 20", drift(true), s.default_params(),
       "buy | ADX 22.38 > 20 with +DI 39.60 > -DI 26.76 (strong uptrend)"},
      {"mirror image", drift(false), s.default_params(),
       "sell | ADX 22.38 > 20 with -DI 39.60 > +DI 26.76 (strong downtrend)"},
      {"22.5 is shown as 22 (half to even)", drift(true), {{"trend_threshold", 22.5}},
       "hold | ADX 22.38 below threshold 22 (weak/no trend)"},
      {"23.5 is shown as 24", drift(true), {{"trend_threshold", 23.5}},
       "hold | ADX 22.38 below threshold 24 (weak/no trend)"},
  };
  for (const auto& row : rows) {
    const Signal sig = s.analyze(row.candles, row.params);
    ASSERT_TRUE(sig.valid) << row.name;
    EXPECT_EQ(fmt::format("{} | {}", qz::core::as_str(sig.signal->action), sig.signal->reason), row.expected)
        << row.name;
    EXPECT_EQ(sig.signal->level, sig.metadata->at("adx").get<double>()) << row.name << ": level is the ADX";
    EXPECT_NEAR(*sig.signal->level, 22.38, 0.005) << row.name;
  }
}

TEST(AdxStrategy, Invalid) {
  // Period 0 gets past the candle count and is refused only after smoothing. The period 1e300
  // becomes the largest count, and the derived minimum saturates there instead of wrapping to a
  // small number.
  const t::Case rows[] = {
      {"one candle short", t::ramp(28), {}, "invalid: ADX requires at least 29 candles, got 28"},
      {"period 0", t::ramp(3), {{"period", 0}}, "invalid: Not enough data after Wilder's smoothing"},
      {"enormous period saturates", t::ramp(3), {{"period", 1e300}},
       "invalid: ADX requires at least 18446744073709551615 candles, got 3"},
  };
  t::expect_cases(AdxStrategy{}, rows);
}

// Identical prices make the true range and both directional movements zero, so the ratios would be
// 0 / 0; the results must be 0.0, not NaN or null.
TEST(AdxStrategy, FlatCandlesHaveNoTrend) {
  const Signal sig = AdxStrategy{}.analyze(t::doji(std::vector<double>(40, 5.0)), {});
  EXPECT_EQ(sig.signal->reason, "ADX 0.00 below threshold 25 (weak/no trend)");
  EXPECT_EQ(sig.metadata->dump(),
            R"({"adx":0.0,"minus_di":0.0,"period":14,"plus_di":0.0,"trend_threshold":25.0})");
}

}  // namespace

/*
 * Checks the OU half-life strategy on price series whose answer follows from their shape: flat,
 * compounding and sine. The table test turns each row's bars into candles and compares the
 * described result with an expected line. The metadata test then feeds the measured half-life and
 * spread back in as limits, so both boundaries are hit exactly. The last test pins the defaults
 * and shows that an empty parameter map gives the same answer.
 */
#include "qz_indicators/statistics.hpp"

#include "candles.hpp"
#include "strategy_rows.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace qz::indicators;
using namespace qz::indicators::testing;

namespace {

std::vector<double> compounding(std::size_t n) {
  // Every value is 1.01 times the one before, so a fit of each close on its predecessor has slope
  // 1.01 and no pull towards a mean. The table expects β=1.010 for it, with the half-life reported
  // as 999.
  std::vector<double> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(100 * std::pow(1.01, static_cast<double>(i)));
  return out;
}

// open = close = 100 + amplitude·sin(0.8 i), high and low half a point either side.
std::vector<Ohlc> sine(std::size_t n, double amplitude) {
  std::vector<Ohlc> out;
  for (std::size_t i = 0; i < n; ++i) {
    const double c = 100 + amplitude * std::sin(0.8 * static_cast<double>(i));
    out.push_back({c, c + 0.5, c - 0.5, c});
  }
  return out;
}

TEST(OuHalfLifeStrategy, Outcomes) {
  struct Row {
    const char* name;
    std::vector<Ohlc> bars;
    ParamMap params;
    const char* expected;
  };
  // A row stores Ohlc bars and becomes candles only when it runs, so the flat bars are built here
  // instead of with doji(), which returns candles.
  const auto as_doji = [](const std::vector<double>& closes) {
    std::vector<Ohlc> out;
    for (double c : closes) out.push_back({c, c, c, c});
    return out;
  };
  // The level is the mean of the last 50 closes: 200·(1.01^70 - 1.01^20) = 157.31 for the
  // compounding row. The sine's β of 0.711 gives a half-life of -ln 2 / ln 0.711 = 2.03 bars,
  // above the limit of 1.5 in the last row. Its last close is 100 + 5·sin(55.2) = 95.12, just
  // under 1.6 ATR from the mean, so a minimum of 1.6 holds even though the text rounds both
  // numbers to 1.6.
  const Row rows[] = {
      {"one candle short", repeat(69, {1, 1, 1, 1}), {}, "invalid: OU Half-Life requires at least 70 candles, got 69"},
      {"equal closes: no fit", repeat(70, {1, 1, 1, 1}), {}, "invalid: Could not compute OU half-life"},
      {"mean_window 0", repeat(70, {1, 1, 1, 1}), {{"mean_window", 0}}, "invalid: Could not compute OU half-life"},
      {"a compounding trend is not mean-reverting", as_doji(compounding(70)), {},
       "hold conf=0.35000 level=157.31467 sl=- tp=- | OU: not mean-reverting (β=1.010, half-life=999), use trend "
       "strategies"},
      {"a sine below its mean buys", sine(70, 5), {},
       "buy conf=0.85736 level=99.79753 sl=89.18163 tp=99.79753 | OU half-life 2.0 bars: price 1.6× ATR below mean, "
       "fast reversion expected"},
      {"the mirror image sells", sine(70, -5), {},
       "sell conf=0.85736 level=100.20247 sl=110.81837 tp=100.20247 | OU half-life 2.0 bars: price 1.6× ATR above mean, "
       "fast reversion expected"},
      {"a small spread holds", sine(70, 5), {{"min_spread_atr", 1.6}},
       "hold conf=0.40000 level=99.79753 sl=- tp=- | OU half-life 2.0 bars: mean-reverting but spread only 1.6× ATR "
       "(need 1.6×)"},
      {"half-life at the maximum is not mean-reverting", sine(70, 5), {{"max_half_life", 1.5}},
       "hold conf=0.35000 level=99.79753 sl=- tp=- | OU: not mean-reverting (β=0.711, half-life=2), use trend strategies"},
  };
  expect_rows(OuHalfLifeStrategy{}, rows, [](const Row& r) { return bars(r.bars); });
}

TEST(OuHalfLifeStrategy, Metadata) {
  const Signal s = OuHalfLifeStrategy{}.analyze(bars(sine(70, 5)), {});
  ASSERT_TRUE(s.valid);
  const auto& m = *s.metadata;
  EXPECT_EQ(m["is_mean_reverting"], true);
  const double beta = m["beta"].get<double>();
  // Compared without tolerance, so the strategy must evaluate the same expression from the same β;
  // a rearranged formula may differ in the last bit.
  EXPECT_EQ(m["half_life"].get<double>(), -std::log(2.0) / std::log(beta));
  EXPECT_NEAR(m["spread_atr"].get<double>(), std::fabs(m["spread"].get<double>()) / m["atr"].get<double>(), 1e-12);
  EXPECT_EQ(m.size(), 8u);
  // A half-life equal to the maximum is not mean-reverting.
  const Signal at_max = OuHalfLifeStrategy{}.analyze(bars(sine(70, 5)), {{"max_half_life", m["half_life"].get<double>()}});
  EXPECT_EQ(at_max.metadata->at("is_mean_reverting"), false);
  EXPECT_EQ(at_max.signal->confidence, 0.35);
  // A spread in ATRs equal to the minimum trades.
  const Signal at_min = OuHalfLifeStrategy{}.analyze(bars(sine(70, 5)), {{"min_spread_atr", m["spread_atr"].get<double>()}});
  EXPECT_EQ(at_min.signal->action, SignalAction::Buy);

  const Signal trend = OuHalfLifeStrategy{}.analyze(doji(compounding(70)), {});
  EXPECT_EQ(trend.metadata->at("half_life"), 999.0);
  EXPECT_EQ(trend.metadata->at("is_mean_reverting"), false);
}

TEST(OuHalfLifeStrategy, DefaultsAndFallbacks) {
  const OuHalfLifeStrategy strategy;
  EXPECT_EQ(strategy.default_params(), (ParamMap{{"mean_window", 50}, {"max_half_life", 30}, {"min_spread_atr", 1}}));
  // 90 closes are enough for the 70 candles the defaults need; the helper also demands a valid
  // answer, so two equal errors would not pass.
  expect_fallbacks_are_defaults(strategy, from_closes(random_walk(90, 6)));
}

}  // namespace

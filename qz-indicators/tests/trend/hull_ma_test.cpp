/*
 * Tests the Hull moving average strategy in two ways: hand-checked outcomes on short series, and a
 * comparison with a direct calculation on long random walks. The second exists because the
 * strategy's running sums could drift or lose alignment in ways that short inputs do not reveal.
 */
#include "qz_indicators/trend.hpp"

#include "qz_core/math.hpp"

#include "candles.hpp"
#include "trend/trend_cases.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

TEST(HullMaStrategy, Outcomes) {
  // On a straight line the Hull average has no lag: it is the close.
  const t::Case rows[] = {
      {"period 1", t::ramp(20), {{"period", 1}}, "invalid: Period must be at least 2"},
      {"period 0", t::ramp(20), {{"period", 0}}, "invalid: Period must be at least 2"},
      {"one candle short", t::ramp(11), {}, "invalid: Need at least 12 candles, got 11"},
      {"flat: equal values sell", t::doji(std::vector<double>(12, 5.0)), {},
       "sell conf=0.68 sl=- tp=- level=- | HMA falling: 5.00000 < 5.00000 (bearish momentum)"},
      {"rising line", t::ramp(12), {},
       "buy conf=0.68 sl=- tp=- level=- | HMA rising: 111.50000 > 110.50000 (bullish momentum)"},
      {"period 2: sqrt 1 and half 1", t::doji({3, 2, 1}), {{"period", 2}},
       "sell conf=0.68 sl=- tp=- level=- | HMA falling: 0.66667 < 1.66667 (bearish momentum)"},
      {"enormous period saturates", t::ramp(3), {{"period", 1e300}},
       "invalid: Need at least 18446744073709551615 candles, got 3"},
  };
  const HullMaStrategy s;
  t::expect_cases(s, rows);
  EXPECT_EQ(s.default_params(), (ParamMap{{"period", 9}}));
}

// The Hull average straight from math::wma, which sums every window afresh.
std::vector<double> reference_hma(const std::vector<double>& c, std::size_t p) {
  namespace m = qz::core::math;
  const auto half = m::wma(c, p / 2);
  const auto full = m::wma(c, p);
  std::vector<double> diff;
  // Both averages end on the newest close, but the shorter window starts earlier and yields more
  // values. The offset skips that surplus: for 400 closes and period 9 there are 397 and 392
  // values, so 5 are skipped.
  for (std::size_t j = 0; j < full.size(); ++j) diff.push_back(2.0 * half[half.size() - full.size() + j] - full[j]);
  return m::wma(diff, static_cast<std::size_t>(std::floor(std::sqrt(static_cast<double>(p)))));
}

TEST(HullMaStrategy, SlidingSumsMatchTheDirectAverages) {
  // These periods include odd ones, where p / 2 rounds down, and ones that are not perfect
  // squares: 50 has a final window of 7 and 101 one of 10.
  for (std::size_t period : {2u, 9u, 16u, 50u, 101u}) {
    const auto closes = t::random_walk(400, period);
    const Signal sig = HullMaStrategy{}.analyze(t::from_closes(closes), {{"period", double(period)}});
    const auto expected = reference_hma(closes, period);
    EXPECT_NEAR(sig.metadata->at("hma").get<double>(), expected.back(), 1e-9) << "period " << period;
    EXPECT_NEAR(sig.metadata->at("hma_prev").get<double>(), expected[expected.size() - 2], 1e-9) << "period " << period;
    EXPECT_EQ(sig.metadata->at("rising"), expected.back() > expected[expected.size() - 2]) << "period " << period;
  }
}

}  // namespace

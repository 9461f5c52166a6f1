/*
 * Pins the KAMA strategy in two ways: fixed outcomes on tiny hand-computed price runs, and its
 * final KAMA value on long random walks. The outcome rows go through expect_cases, which renders
 * each Signal as one line of text, so wording, rounding and confidence are all part of the
 * contract. The walks are checked against reference_kama, a direct calculation that keeps no
 * running state between candles.
 */
#include "qz_indicators/trend.hpp"

#include "candles.hpp"
#include "trend/trend_cases.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

// Twelve equal closes plus one give 13 candles, exactly the minimum for the default period of 10.
// Price and KAMA are equal before the last candle, so a move either way counts as a cross.
std::vector<double> flat_then(double last) {
  std::vector<double> prices(12, 100.0);
  prices.push_back(last);
  return prices;
}

TEST(KamaStrategy, Outcomes) {
  // Flat: ER 0 keeps KAMA at 100; the jump has ER 1, so sc = 2 / 3 and KAMA
  // moves 4 / 9 of the way.
  const t::Case rows[] = {
      {"one candle short", t::ramp(12), {}, "invalid: KAMA requires at least 13 candles, got 12"},
      {"period 0", t::ramp(5), {{"period", 0}}, "invalid: Not enough data for KAMA crossover"},
      {"price crosses above", t::doji(flat_then(101)), {},
       "buy conf=0.72 sl=- tp=- level=- | KAMA: price 101.00000 crossed above KAMA 100.44444"},
      {"fast_period 2.7 acts as 2", t::doji(flat_then(101)), {{"fast_period", 2.7}},
       "buy conf=0.72 sl=- tp=- level=- | KAMA: price 101.00000 crossed above KAMA 100.44444"},
      {"price crosses below", t::doji(flat_then(99)), {},
       "sell conf=0.72 sl=- tp=- level=- | KAMA: price 99.00000 crossed below KAMA 99.55556"},
      {"flat: equal is below", t::doji(flat_then(100)), {},
       "hold conf=0.5 sl=- tp=- level=- | KAMA 100.00000 — price below KAMA, no crossover"},
  };
  const KamaStrategy s;
  t::expect_cases(s, rows);
  EXPECT_EQ(s.default_params(), (ParamMap{{"period", 10}, {"fast_period", 2}, {"slow_period", 30}}));
}

// KAMA with the volatility summed afresh on every candle.
double reference_kama(const std::vector<double>& c, std::size_t p, double f, double s) {
  // Seeds from the last close of the first window, so p must be at least 1 and c must hold at
  // least p values.
  double kama = c[p - 1];
  for (std::size_t i = p; i < c.size(); ++i) {
    double volatility = 0.0;
    for (std::size_t k = i + 1 - p; k <= i; ++k) volatility += std::fabs(c[k] - c[k - 1]);
    // A flat window has no volatility; the guard turns 0 / 0 into an efficiency ratio of 0.
    const double er = volatility > 2.220446049250313e-16 ? std::fabs(c[i] - c[i - p]) / volatility : 0.0;
    const double sc = 2.0 / (s + 1.0) + er * (2.0 / (f + 1.0) - 2.0 / (s + 1.0));
    kama += sc * sc * (c[i] - kama);
  }
  return kama;
}

TEST(KamaStrategy, SlidingVolatilityMatchesTheDirectSum) {
  struct Row {
    std::size_t candles, period, fast, slow;
  };
  // Period 1 makes the ratio 1 on any move, and 40 candles for period 37 leave only three candles
  // beyond the period.
  const Row rows[] = {{300, 7, 2, 30}, {300, 1, 2, 30}, {500, 64, 3, 20}, {40, 37, 2, 30}};
  for (const auto& row : rows) {
    const auto closes = t::random_walk(row.candles, 17 + row.period);
    const Signal sig = KamaStrategy{}.analyze(
        t::from_closes(closes), {{"period", double(row.period)}, {"fast_period", double(row.fast)},
                                 {"slow_period", double(row.slow)}});
    const double expected = reference_kama(closes, row.period, double(row.fast), double(row.slow));
    // A tolerance is needed because a sum that is updated by adding and subtracting rounds
    // differently from a fresh one.
    EXPECT_NEAR(sig.metadata->at("kama").get<double>(), expected, 1e-9)
        << row.candles << " candles, period " << row.period << ": expected " << expected;
  }
}

}  // namespace

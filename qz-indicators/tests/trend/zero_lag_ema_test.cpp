/*
 * Tests the zero-lag EMA at two levels: first the series function alone, with its lag and length
 * rules, then the crossover strategy built on two such lines. The series rows focus on periods
 * that could break unsigned arithmetic or leave no output. The strategy rows use a flat run with a
 * final jump, so both lines start equal and the last candle decides.
 */
#include "qz_indicators/trend.hpp"

#include "candles.hpp"
#include "trend/trend_cases.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

TEST(ZlemaSeries, LagAndAlignment) {
  struct Row {
    const char* name;
    std::vector<double> values;
    std::size_t period;
    std::vector<double> expected;
  };
  // The lag is (period - 1) / 2 in whole numbers, and each value becomes twice itself minus the
  // value one lag earlier. For period 3, 1, 2, 2, 4 turns into 3, 2, 6, whose mean 11/3 seeds the
  // EMA and is its only output.
  const Row rows[] = {
      {"period 0 is empty (the lag never wraps)", {1, 2, 3}, 0, {}},
      {"period 1: no lag, the values", {1, 2, 3}, 1, {1, 2, 3}},
      {"period 3: lag 1, adjusted 3, 2, 6", {1, 2, 2, 4}, 3, {11.0 / 3.0}},
      {"period 2: lag 0, EMA of the values", {1, 2, 4}, 2, {1.5, 1.5 + 2.0 / 3.0 * 2.5}},
      {"lag as long as the input", {1, 2}, 5, {}},
      {"enormous period", {1, 2}, std::numeric_limits<std::size_t>::max(), {}},
  };
  for (const auto& row : rows) {
    const auto got = zlema_series(row.values, row.period);
    // Sizes must agree before the loop indexes expected by got's length.
    ASSERT_EQ(got.size(), row.expected.size()) << row.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i], row.expected[i], 1e-12) << row.name << " at " << i;
    }
  }
}

TEST(ZeroLagEmaStrategy, Outcomes) {
  // On 5, 5, 5, 5, 8 period 2 gives 5 + 2/3 * 3 = 7 and period 1 gives 8. Swapping the periods is
  // not rejected; it merely turns the buy into a sell.
  const t::Case rows[] = {
      {"one candle short", t::ramp(40), {}, "invalid: Zero-Lag EMA requires at least 41 candles, got 40"},
      {"fast period 0", t::ramp(41), {{"fast_period", 0}}, "invalid: Not enough data for ZLEMA crossover"},
      {"fast above slow is accepted", t::doji({5, 5, 5, 5, 8}), {{"fast_period", 2}, {"slow_period", 1}},
       "sell conf=0.74 sl=- tp=- level=- | ZLEMA fast 7.00000 crossed below slow 8.00000"},
      {"jump up", t::doji({5, 5, 5, 5, 8}), {{"fast_period", 1}, {"slow_period", 2}},
       "buy conf=0.74 sl=- tp=- level=- | ZLEMA fast 8.00000 crossed above slow 7.00000"},
      {"flat: equal lines are below", t::doji({5, 5, 5, 5, 5}), {{"fast_period", 1}, {"slow_period", 2}},
       "hold conf=0.5 sl=- tp=- level=- | ZLEMA fast below slow — no crossover"},
  };
  const ZeroLagEmaStrategy s;
  t::expect_cases(s, rows);
  const Signal sig = s.analyze(t::doji({5, 5, 5, 5, 8}), {{"fast_period", 1}, {"slow_period", 2}});
  EXPECT_EQ(sig.metadata->dump(), R"({"fast_zlema":8.0,"price":8.0,"slow_zlema":7.0})");
  EXPECT_EQ(s.default_params(), (ParamMap{{"fast_period", 12}, {"slow_period", 26}}));
}

}  // namespace

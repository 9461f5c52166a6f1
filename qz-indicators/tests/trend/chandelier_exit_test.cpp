/*
 * Checks that the chandelier exit signals only when price crosses a stop, not while it merely
 * stays on one side. The stops hang a multiple of the ATR from the extremes of the last 22
 * candles, and a mirrored series repeats the long case for the short stop.
 */
#include "qz_indicators/trend.hpp"

#include "trend/trend_cases.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

// 23 falling candles then a jump back above the long stop, and its mirror
// image (prices reflected through 150).
std::vector<t::Ohlc> falling_then_jump() {
  std::vector<t::Ohlc> rows;
  for (int i = 0; i < 23; ++i) rows.push_back({200.0 - i, 201.0 - i, 199.0 - i, 199.5 - i});
  // This candle's true range is 193 - 177 = 16, so the ATR becomes (21 x 2 + 16) / 22 = 2.63636.
  // The highs 201 and 200 are already outside the 22-candle window, leaving 199 - 3 x 2.63636 =
  // 191.09091 as the long stop, just under the close of 192.5.
  rows.push_back({177.5, 193, 177, 192.5});
  return rows;
}

TEST(ChandelierExitStrategy, Outcomes) {
  const t::Case rows[] = {
      {"one candle short", t::ramp(23), {}, "invalid: Chandelier Exit requires at least 24 candles, got 23"},
      {"period 0", t::ramp(5), {{"period", 0}}, "invalid: Could not compute ATR"},
      {"cross above the long stop", t::bars(falling_then_jump()), {},
       "buy conf=0.74 sl=191.09091 tp=201.63636 level=- | Chandelier: price 192.50000 crossed above long stop 191.09091"},
      {"cross below the short stop", t::bars(t::mirrored(falling_then_jump())), {},
       "sell conf=0.74 sl=108.90909 tp=98.36364 level=- | Chandelier: price 107.50000 crossed below short stop 108.90909"},
      {"staying above", t::ramp(24), {},
       "hold conf=0.5 sl=- tp=- level=- | Chandelier: price 123.50000 above long stop — no flip"},
      {"falling: below short stop wherever it is", t::bars(t::mirrored(t::ramp_rows(24))), {},
       "hold conf=0.5 sl=- tp=- level=- | Chandelier: price 176.50000 below short stop — no flip"},
  };
  const ChandelierExitStrategy s;
  t::expect_cases(s, rows);
  EXPECT_EQ(s.default_params(), (ParamMap{{"period", 22}, {"multiplier", 3}}));
}

TEST(ChandelierExitStrategy, Metadata) {
  EXPECT_EQ(ChandelierExitStrategy{}.analyze(t::ramp(24), {}).metadata->dump(),
            R"({"atr":2.0,"highest_high":124.0,"long_stop":118.0,"lowest_low":101.0,"price":123.5,"short_stop":107.0})");
}

}  // namespace

/*
 * Checks moving average crossovers on series short enough to work out by hand, for both the SMA
 * and the EMA variant. Outcome rows are compared as rendered text by expect_cases; a second test
 * looks at the raw metadata, the signal price and the defaults. Together they fix which candle
 * counts as the cross, how the parameters select the average, and the order in which bad input is
 * rejected.
 */
#include "qz_indicators/trend.hpp"

#include "candles.hpp"
#include "trend/trend_cases.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

TEST(MaCrossoverStrategy, Outcomes) {
  // A use_ema of 0.9 still selects SMA, while 1 or a missing key selects EMA.
  const ParamMap sma_1_2{{"fast_period", 1}, {"slow_period", 2}, {"use_ema", 0.9}};
  const ParamMap ema_1_2{{"fast_period", 1}, {"slow_period", 2}};
  // Lines that touch on the previous candle can cross either way. For 10, 10, 11 both lines stand
  // at 10, then EMA(2) is 10 + 2/3 * 1 = 10.66667, below the fast 11. The required count is
  // slow_period + 1, and for 1e300 it stays at the largest 64-bit value instead of wrapping to 0.
  const t::Case rows[] = {
      {"SMA golden cross (use_ema 0.9 is SMA)", t::doji({10, 10, 11}), sma_1_2,
       "buy conf=- sl=- tp=- level=- | Golden cross: SMA fast (1) 11.00000 crossed above slow (2) 10.50000"},
      {"crossed a candle earlier: hold above", t::doji({10, 11, 12}), sma_1_2,
       "hold conf=- sl=- tp=- level=- | SMA fast (1) is above slow (2), no crossover"},
      {"EMA without the key", t::doji({10, 10, 11}), ema_1_2,
       "buy conf=- sl=- tp=- level=- | Golden cross: EMA fast (1) 11.00000 crossed above slow (2) 10.66667"},
      {"death cross from touching lines", t::doji({10, 10, 9}), ema_1_2,
       "sell conf=- sl=- tp=- level=- | Death cross: EMA fast (1) 9.00000 crossed below slow (2) 9.33333"},
      {"equal lines say below", t::doji({10, 10, 10}), ema_1_2,
       "hold conf=- sl=- tp=- level=- | EMA fast (1) is below slow (2), no crossover"},
      {"use_ema exactly 1 is EMA", t::doji({10, 10, 11}), {{"fast_period", 1}, {"slow_period", 2}, {"use_ema", 1}},
       "buy conf=- sl=- tp=- level=- | Golden cross: EMA fast (1) 11.00000 crossed above slow (2) 10.66667"},
      {"one candle short", t::ramp(50), {},
       "invalid: Moving Average crossover requires at least 51 candles, got 50"},
      {"fast not below slow, before the count", {}, {{"fast_period", 50}},
       "invalid: fast_period must be less than slow_period"},
      {"fast period 0 has no line", t::doji({10, 10, 11}), {{"fast_period", 0}, {"slow_period", 2}},
       "invalid: Fast MA too short after alignment"},
      {"enormous slow period saturates", t::ramp(5), {{"slow_period", 1e300}},
       "invalid: Moving Average crossover requires at least 18446744073709551615 candles, got 5"},
  };
  const MaCrossoverStrategy s;
  t::expect_cases(s, rows);
}

TEST(MaCrossoverStrategy, MetadataAndDefaults) {
  const MaCrossoverStrategy s;
  const Signal sig = s.analyze(t::doji({10, 10, 11}), {{"fast_period", 1}, {"slow_period", 2}, {"use_ema", 0}});
  // The JSON object dumps its keys in sorted order, so comparing text is stable; it also tells
  // integer periods from floating-point averages.
  EXPECT_EQ(sig.metadata->dump(),
            R"({"fast_ma":11.0,"fast_period":1,"ma_type":"SMA","slow_ma":10.5,"slow_period":2})");
  EXPECT_EQ(sig.signal->price, 11.0);
  EXPECT_EQ(s.default_params(), (ParamMap{{"fast_period", 20}, {"slow_period", 50}, {"use_ema", 1}}));
  const auto walk = t::from_closes(t::random_walk(80, 5));
  // An empty map must behave like the published defaults; 80 candles clear the minimum of 51.
  EXPECT_EQ(s.analyze(walk, {}), s.analyze(walk, s.default_params()));
}

}  // namespace

// The trend strategies stream their averages instead of building series; the
// values must be those of core::math's series, to the last bit.
#include "qz_indicators/trend.hpp"

#include "qz_core/math.hpp"
#include "qz_indicators/toolkit.hpp"

#include "candles.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace qz::indicators;
namespace t = qz::indicators::testing;
namespace m = qz::core::math;

namespace {

// One random walk feeds every strategy, and each final metadata value is compared with the last
// element of a series computed independently of the strategy.
TEST(StreamedLines, EqualTheMathSeries) {
  const auto candles = t::from_closes(t::random_walk(700, 99));
  std::vector<double> closes;
  for (const auto& c : candles) closes.push_back(c.close);
  // Shared by both ATR rows, which differ only in their smoothing period, 10 or 22.
  const std::vector<double> tr = m::true_range(candles);

  struct Row {
    const char* name;
    // Held by reference, so the strategy objects must be declared before the table and outlive it.
    const qz::core::Strategy& strategy;
    ParamMap params;
    const char* key;
    double expected;
  };
  const EmaCrossoverStrategy ema_cross;
  const MaCrossoverStrategy ma_cross;
  const ElderRayStrategy elder;
  const SupertrendStrategy supertrend;
  const ChandelierExitStrategy chandelier;
  const TemaDemaStrategy tema;
  const ZeroLagEmaStrategy zlema;
  // DEMA is twice the first EMA minus the EMA of that EMA, so the second pass must run over e1,
  // not the closes.
  const std::vector<double> e1 = m::ema(closes, 7), e2 = m::ema(e1, 7);
  // Rows with an empty map also pin the fallback periods: 13 for elder, 10 for supertrend, 22 for
  // chandelier.
  const Row rows[] = {
      {"fast EMA", ema_cross, {{"fast_period", 9}, {"slow_period", 21}}, "fast_ema", m::ema(closes, 9).back()},
      {"slow EMA", ema_cross, {{"fast_period", 9}, {"slow_period", 21}}, "slow_ema", m::ema(closes, 21).back()},
      {"SMA running sum", ma_cross, {{"fast_period", 5}, {"slow_period", 33}, {"use_ema", 0}}, "slow_ma",
       m::sma(closes, 33).back()},
      {"elder EMA", elder, {}, "ema", m::ema(closes, 13).back()},
      {"supertrend ATR", supertrend, {}, "atr", m::wilder_smooth(tr, 10).back()},
      {"chandelier ATR", chandelier, {}, "atr", m::wilder_smooth(tr, 22).back()},
      {"DEMA", tema, {{"period", 7}}, "dema", 2.0 * e1.back() - e2.back()},
      {"ZLEMA", zlema, {{"fast_period", 12}, {"slow_period", 26}}, "slow_zlema", zlema_series(closes, 26).back()},
  };
  for (const auto& row : rows) {
    const Signal s = row.strategy.analyze(candles, row.params);
    // Stops the test before metadata of an invalid result is dereferenced.
    ASSERT_TRUE(s.valid) << row.name;
    // Exact comparison on purpose: even a changed order of additions could show up here.
    EXPECT_EQ(s.metadata->at(row.key).get<double>(), row.expected) << row.name;
  }
}

}  // namespace

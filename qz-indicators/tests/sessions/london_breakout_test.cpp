/*
 * Checks that the London breakout strategy trades when the newest close leaves the Asian range by
 * more than a buffer, and holds otherwise. Bars with a known range run through analyze, and a
 * table gives the expected signal text for closes on and just past each buffered edge. The
 * metadata test then reads the buffered edges themselves, which the text does not print.
 */
#include "qz_indicators/sessions.hpp"

#include "candles.hpp"
#include "sessions/session_bars.hpp"
#include "strategy_rows.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
using namespace qz::indicators::testing;

namespace {

// Asian range 95 .. 100 over candles 1 .. 12; candles 0 and 13 lie outside it.
std::vector<Ohlc> london(double close) {
  // 1 + 12 + 1 + 1 = 15 candles, the minimum for the default asian_bars of 12 (asian_bars + 3). If
  // the window took in a neighbour, the low would fall to 1 or the high rise to 200.
  return repeat(1, span(1, 1)) + spans(12, 100, 95) + repeat(1, span(200, 10)) + repeat(1, last_close(close));
}

TEST(LondonBreakoutStrategy, Outcomes) {
  struct Row {
    const char* name;
    std::vector<Ohlc> bars;
    ParamMap params;
    const char* expected;
  };
  // The default buffer is 100 x 0.0002 = 0.02, and a close must pass it strictly: 100.02 holds and
  // 100.03 buys. The stop is the opposite edge and the target lies one range beyond the broken
  // one, 100 + 5 = 105 or 95 - 5 = 90. A NaN asian_bars reads as 0, which leaves a minimum of 3
  // candles.
  const Row rows[] = {
      {"on the buffered high: no breakout", london(100.02), {},
       "hold conf=0.50000 level=- sl=- tp=- | Within Asian range [95.00000, 100.00000]"},
      {"above the buffered high", london(100.03), {},
       "buy conf=0.73000 level=100.00000 sl=95.00000 tp=105.00000 | London breakout: price 100.03000 above Asian high "
       "100.00000"},
      {"on the buffered low: no breakout", london(94.98), {},
       "hold conf=0.50000 level=- sl=- tp=- | Within Asian range [95.00000, 100.00000]"},
      {"below the buffered low", london(94.97), {},
       "sell conf=0.73000 level=95.00000 sl=100.00000 tp=90.00000 | London breakout: price 94.97000 below Asian low "
       "95.00000"},
      // The buffer is 1 % of the high (1.0) on both sides.
      {"a wider buffer", london(94.5), {{"buffer_pct", 0.01}},
       "hold conf=0.50000 level=- sl=- tp=- | Within Asian range"},
      {"a wider buffer, broken", london(93.9), {{"buffer_pct", 0.01}}, "sell conf=0.73000"},
      {"one candle short", spans(12, 100, 95) + repeat(1, span(200, 10)) + repeat(1, last_close(100)), {},
       "invalid: London Breakout requires at least 15 candles, got 14"},
      {"asian_bars 0", spans(3, 100, 95), {{"asian_bars", 0}},
       "invalid: London Breakout asian_bars must be at least 1"},
      {"asian_bars NaN, two candles", spans(2, 100, 95), {{"asian_bars", std::nan("")}},
       "invalid: London Breakout requires at least 3 candles, got 2"},
  };
  expect_rows(LondonBreakoutStrategy{}, rows, [](const Row& r) { return bars(r.bars); });
}

TEST(LondonBreakoutStrategy, MetadataDefaultsAndFallbacks) {
  const LondonBreakoutStrategy strategy;
  const Signal s = strategy.analyze(bars(london(100.02)), {});
  const nlohmann::json& m = *s.metadata;
  EXPECT_EQ(m.size(), 6u) << m.dump();
  EXPECT_EQ(m.at("asian_high"), 100.0);
  EXPECT_EQ(m.at("asian_low"), 95.0);
  EXPECT_EQ(m.at("asian_range"), 5.0);
  // The buffered edges come out of rounded arithmetic, so they are compared within a few units in
  // the last place; the values copied from the bars are compared exactly.
  EXPECT_DOUBLE_EQ(m.at("breakout_high").get<double>(), 100.02);
  EXPECT_DOUBLE_EQ(m.at("breakout_low").get<double>(), 94.98);
  EXPECT_EQ(m.at("price"), 100.02);

  EXPECT_EQ(strategy.default_params(), (ParamMap{{"asian_bars", 12}, {"buffer_pct", 0.0002}}));
  // 40 candles are well above the minimum of 15, so the default window fits.
  expect_fallbacks_are_defaults(strategy, from_closes(random_walk(40, 5)));
}

}  // namespace

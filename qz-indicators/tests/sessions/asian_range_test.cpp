/*
 * Feeds hand-built bars to the Asian range strategy and compares the signal, written as one line
 * of text, with the outcome in a table. The bars put a known range between far wider neighbours,
 * so a window that is off by one bar changes the levels in that text. A second test reads the
 * metadata and the default parameters, which the table does not show.
 */
#include "qz_indicators/sessions.hpp"

#include "candles.hpp"
#include "sessions/session_bars.hpp"
#include "strategy_rows.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
using namespace qz::indicators::testing;

namespace {

// Range 100 .. 105 over candles 1 .. 14; candles 0 and 15 lie far outside it
// and must not count.
std::vector<Ohlc> asian(double close) {
  // One bar before, 14 range bars, one bar after and the newest bar make 17 candles. That is the
  // minimum for the default range_bars of 14, which is range_bars + 3.
  return repeat(1, span(200, 50)) + spans(14, 105, 100) + repeat(1, span(300, 10)) + repeat(1, last_close(close));
}

struct Row {
  const char* name;
  std::vector<Ohlc> bars;
  ParamMap params;
  // May stop early: a row that ends before the reason pins just the action, confidence and prices.
  const char* expected;
};

// The last rows fix the order of the checks: the candle count comes before range_bars, so
// range_bars 0 with two candles reports the count and with three reports the parameter.
TEST(AsianRangeStrategy, Outcomes) {
  // With the range 100 .. 105 the target is the middle, 102.5, and the stop lies 0.3 x 5 = 1.5
  // beyond the edge. The default tolerance 0.0003 puts the buy limit at 100 x 1.0003 = 100.03, so
  // 100.02 buys and 100.04 holds.
  const Row rows[] = {
      {"at the low", asian(100), {},
       "buy conf=0.70000 level=100.00000 sl=98.50000 tp=102.50000 | Asian range: price 100.00000 at/below range low "
       "100.00000"},
      {"0.02 % above the low", asian(100.02), {}, "buy conf=0.70000 level=100.00000 sl=98.50000 tp=102.50000"},
      {"below the low", asian(97), {},
       "buy conf=0.70000 level=100.00000 sl=98.50000 tp=102.50000 | Asian range: price 97.00000 at/below"},
      {"0.04 % above the low", asian(100.04), {},
       "hold conf=0.50000 level=- sl=- tp=- | Asian range: price 100.04000 within [100.00000, 105.00000]"},
      {"near the high", asian(104.97), {},
       "sell conf=0.70000 level=105.00000 sl=106.50000 tp=102.50000 | Asian range: price 104.97000 at/above range high "
       "105.00000"},
      {"above the high", asian(111), {}, "sell conf=0.70000 level=105.00000 sl=106.50000 tp=102.50000"},
      {"tolerance 0: only the edge itself", asian(100.02), {{"tolerance", 0}},
       "hold conf=0.50000 level=- sl=- tp=- | Asian range: price 100.02000 within"},
      {"tolerance NaN: only beyond the edge", asian(100), {{"tolerance", std::nan("")}},
       "hold conf=0.50000 level=- sl=- tp=- | Asian range: price 100.00000 within"},
      {"a shorter range", repeat(1, span(200, 50)) + spans(3, 103, 101) + spans(1, 110, 90) + repeat(1, last_close(103)), {{"range_bars", 3.9}},
       "sell conf=0.70000 level=103.00000 sl=103.60000 tp=102.00000"},
      {"one candle short", spans(14, 105, 100) + repeat(1, span(300, 10)) + repeat(1, last_close(100)), {}, "invalid: Asian Range requires at least 17 candles, got 16"},
      {"range_bars 0", spans(3, 105, 100), {{"range_bars", 0}}, "invalid: Asian Range range_bars must be at least 1"},
      {"a negative range_bars reads as 0", spans(3, 105, 100), {{"range_bars", -4}},
       "invalid: Asian Range range_bars must be at least 1"},
      {"range_bars 0, two candles", spans(2, 105, 100), {{"range_bars", 0}},
       "invalid: Asian Range requires at least 3 candles, got 2"},
      {"a huge range_bars saturates", asian(100), {{"range_bars", 1e300}},
       "invalid: Asian Range requires at least 18446744073709551615 candles, got 17"},
  };
  expect_rows(AsianRangeStrategy{}, rows, [](const Row& r) { return bars(r.bars); });
}

TEST(AsianRangeStrategy, MetadataDefaultsAndFallbacks) {
  const AsianRangeStrategy strategy;
  const Signal s = strategy.analyze(bars(asian(100)), {});
  // Comparing the whole object also fails on an extra or missing key. Plain equality works because
  // these values are exact in binary.
  EXPECT_EQ(*s.metadata,
            (nlohmann::json{{"range_high", 105.0}, {"range_low", 100.0}, {"range", 5.0}, {"mid", 102.5}, {"price", 100.0}}));
  EXPECT_EQ(s.signal->price, 100.0);

  EXPECT_EQ(strategy.default_params(), (ParamMap{{"range_bars", 14}, {"tolerance", 0.0003}}));
  expect_fallbacks_are_defaults(strategy, from_closes(random_walk(40, 3)));
}

}  // namespace

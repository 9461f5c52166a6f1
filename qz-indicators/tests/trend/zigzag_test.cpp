/*
 * Drives the ZigZag strategy with a handful of prices whose swings are obvious, then varies only
 * the last close or the threshold. Outcomes cover buying near support, selling near resistance,
 * holding between them and failing for lack of pivots. A second test pins the pivot count and the
 * wave list in the metadata.
 */
#include "qz_indicators/trend.hpp"

#include "trend/trend_cases.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

// Swing low 100, high 110, low 99, then the close under test.
std::vector<qz::core::Candle> swings_then(double last) { return t::doji({100, 105, 110, 104, 99, last}); }

TEST(ZigzagStrategy, Outcomes) {
  // Near means within half the threshold, so 2.5 % by default, and the stop lies a full threshold
  // beyond the level: 99 * 0.95 = 94.05. A close of 108 is over 5 % above 99 and so becomes the
  // latest swing high itself. With threshold 0.5, 120 is within 25 % of both 100 and 150, and
  // support wins. Comparisons with NaN are false, so no reversal is found.
  const t::Case rows[] = {
      {"four candles", t::doji({1, 2, 3, 4}), {}, "invalid: Need at least 5 candles, got 4"},
      {"2.4 % above support buys", swings_then(101.376), {},
       "buy conf=0.7 sl=94.05000 tp=110.00000 level=99.00000 | Price 101.37600 near ZigZag dynamic support 99.00000"},
      {"2.6 % above support holds", swings_then(101.574), {},
       "hold conf=0.5 sl=- tp=- level=- | Price 101.57400 between ZigZag levels (sup=99.00000, res=110.00000)"},
      {"a NaN threshold finds one pivot", swings_then(101.376), {{"threshold", std::nan("")}},
       "invalid: Not enough ZigZag pivots detected"},
      {"at the last swing high sells", swings_then(108), {},
       "sell conf=0.7 sl=113.40000 tp=99.00000 level=108.00000 | Price 108.00000 near ZigZag dynamic resistance "
       "108.00000"},
      {"near both: support first",
       t::bars({{100, 100, 100, 100}, {100, 150, 100, 120}, {120, 120, 120, 120}, {120, 120, 120, 120},
                {120, 120, 120, 120}}),
       {{"threshold", 0.5}},
       "buy conf=0.7 sl=50.00000 tp=150.00000 level=100.00000 | Price 120.00000 near ZigZag dynamic support "
       "100.00000"},
  };
  const ZigzagStrategy s;
  t::expect_cases(s, rows);
  EXPECT_EQ(s.default_params(), (ParamMap{{"threshold", 0.05}}));
}

TEST(ZigzagStrategy, MetadataWaves) {
  // The final low of 99 counts as a pivot although the close has risen only 2.4 % from it, short
  // of the 5 % reversal.
  const Signal sig = ZigzagStrategy{}.analyze(swings_then(101.376), {});
  EXPECT_EQ(sig.metadata->dump(),
            R"({"dynamic_resistance":110.0,"dynamic_support":99.0,"pivot_count":3,"price":101.376,)"
            R"("waves":[{"direction":"up","duration":2,"from":100.0,"magnitude":10.0,"to":110.0},)"
            R"({"direction":"down","duration":2,"from":110.0,"magnitude":11.0,"to":99.0}]})");
  // An equal swing price is a "down" wave.
  const Signal flat = ZigzagStrategy{}.analyze(t::doji({5, 5, 5, 5, 5}), {{"threshold", 0}});
  EXPECT_EQ(flat.metadata->at("waves").at(0).at("direction"), "down");
}

}  // namespace

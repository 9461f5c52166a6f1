/*
 * Checks the pivot point strategy, which buys near a support, sells near a resistance and holds
 * near the pivot or away from the levels. The previous candle fixes seven levels, and the rows
 * vary the last close and the tolerance. Signals are compared as the text from describe, which
 * covers direction, confidence, level, stop, target and reason together. Further tests cover a
 * level of exactly zero, the metadata and the defaults.
 */
#include "qz_indicators/levels.hpp"

#include "candles.hpp"
#include "previous_candle.hpp"
#include "strategy_rows.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qz::indicators;
using namespace qz::indicators::testing;

namespace {

// P 105; S1 100, S2 95, S3 90; R1 110, R2 115, R3 120.
TEST(PivotPointsStrategy, Outcomes) {
  struct Row {
    const char* name;
    double close;
    // An empty map leaves the strategy on its default tolerance of 0.0005.
    ParamMap params;
    const char* expected;
  };
  // The pivot is (110 + 100 + 105) / 3 = 105 and serves as the target of both directions; the stop
  // lies 5 beyond the third level. Being nearest to the pivot gives no trade even within
  // tolerance, as 104 shows. The close 102.5 is 2.5 from both S1 and the pivot, and the tie must
  // go to S1. For 101.5 the gap to S1 is 0.015 of the level, which exceeds 0.01.
  const Row rows[] = {
      {"touching s1", 100.03, {},
       "buy conf=0.70000 level=100.00000 sl=85.00000 tp=105.00000 | Price 100.03000 near pivot support s1 (100.00000)"},
      {"touching s3", 89.97, {},
       "buy conf=0.70000 level=90.00000 sl=85.00000 tp=105.00000 | Price 89.97000 near pivot support s3 (90.00000)"},
      {"touching r1", 109.96, {},
       "sell conf=0.70000 level=110.00000 sl=125.00000 tp=105.00000 | "
       "Price 109.96000 near pivot resistance r1 (110.00000)"},
      {"touching r2", 115.05, {},
       "sell conf=0.70000 level=115.00000 sl=125.00000 tp=105.00000 | "
       "Price 115.05000 near pivot resistance r2 (115.00000)"},
      {"on the pivot itself", 105, {},
       "hold conf=0.50000 level=- sl=- tp=- | Price 105.00000 not near any pivot level (pivot=105.00000)"},
      {"near the pivot within tolerance", 104, {{"tolerance", 0.03}},
       "hold conf=0.50000 level=- sl=- tp=- | Price 104.00000 not near any pivot level (pivot=105.00000)"},
      {"midway goes to the lower level", 102.5, {{"tolerance", 0.03}},
       "buy conf=0.70000 level=100.00000 sl=85.00000 tp=105.00000 | Price 102.50000 near pivot support s1 (100.00000)"},
      {"the nearest level beyond tolerance", 101.5, {{"tolerance", 0.01}},
       "hold conf=0.50000 level=- sl=- tp=- | Price 101.50000 not near any pivot level (pivot=105.00000)"},
      {"a not-a-number close", std::nan(""), {},
       "hold conf=0.50000 level=- sl=- tp=- | Price NaN not near any pivot level (pivot=105.00000)"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(describe(PivotPointsStrategy{}.analyze(after_previous(row.close), row.params)), row.expected) << row.name;
  }
  EXPECT_EQ(describe(PivotPointsStrategy{}.analyze(bars({{104, 110, 100, 105}}), {})),
            "invalid: Need at least 2 candles, got 1");
  // An empty series must reach the same count check instead of reading a previous candle.
  EXPECT_EQ(describe(PivotPointsStrategy{}.analyze({}, {})), "invalid: Need at least 2 candles, got 0");
}

// A level at zero is never touched, even with no bound on the distance.
TEST(PivotPointsStrategy, LevelAtZeroIsNeverTouched) {
  // H 20, L 0, C 10: S1 is 0 and the nearest level to a close of 0.001.
  const Signal s = PivotPointsStrategy{}.analyze(after_previous(0.001, {10, 20, 0, 10}),
                                                 {{"tolerance", std::numeric_limits<double>::infinity()}});
  // Confirms the setup: the pivot is (20 + 0 + 10) / 3 = 10, so S1 is 2 x 10 - 20 = 0 exactly.
  EXPECT_EQ(s.metadata->at("s1"), 0.0);
  EXPECT_EQ(describe(s), "hold conf=0.50000 level=- sl=- tp=- | Price 0.00100 not near any pivot level (pivot=10.00000)");
}

TEST(PivotPointsStrategy, MetadataDefaultsAndFallbacks) {
  const Signal s = PivotPointsStrategy{}.analyze(after_previous(100.03), {});
  // Comparing whole objects also fails on a missing or extra key. Exact equality works because
  // this candle gives whole-number levels.
  EXPECT_EQ(*s.metadata, (nlohmann::json{{"pivot", 105.0},
                                         {"s1", 100.0},
                                         {"s2", 95.0},
                                         {"s3", 90.0},
                                         {"r1", 110.0},
                                         {"r2", 115.0},
                                         {"r3", 120.0},
                                         {"price", 100.03}}));
  EXPECT_EQ(PivotPointsStrategy{}.default_params(), (ParamMap{{"tolerance", 0.0005}}));
  EXPECT_EQ(previous_candle_level_defaults(), (ParamMap{{"tolerance", 0.0005}}));
  // Ten closes are well above the minimum of two candles, so the strategy gets as far as using its
  // parameters.
  expect_fallbacks_are_defaults(PivotPointsStrategy{}, from_closes(random_walk(10, 3)));
}

}  // namespace

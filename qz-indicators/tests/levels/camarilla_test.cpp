/*
 * Checks the Camarilla strategy against one fixed previous candle, so the eight levels stay
 * constant and only the last close moves. Each close goes through after_previous into analyze, and
 * describe turns the resulting signal into one line of text that is compared whole. The outcomes
 * split into breakouts beyond the outer pair, reversals at the second and third pairs, and holds
 * elsewhere. A second test pins the numeric metadata, the default map and the fallbacks.
 */
#include "qz_indicators/levels.hpp"

#include "candles.hpp"
#include "previous_candle.hpp"
#include "strategy_rows.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
using namespace qz::indicators::testing;

namespace {

// Previous H 110, L 100, C 105: H4 110.5, H3 107.75, H2 106.83, H1 105.92,
// L1 104.08, L2 103.17, L3 102.25, L4 99.5.
TEST(CamarillaStrategy, Outcomes) {
  struct Row {
    const char* name;
    double close;
    const char* expected;
  };
  // The rows walk the close upwards through the levels. A breakout needs a close strictly beyond
  // L4 or H4 and still near it: 99.47 sells, 99.5 holds, and 130 holds although it is far above
  // H4. The first pair never trades: 104.08 is only 0.0033 from L1 and still holds. Breakout
  // targets lie one previous range (10) past the level, so 99.5 gives 89.5, with the stop at the
  // third level.
  const Row rows[] = {
      {"near l4 but inside the band", 99.55,
       "hold conf=0.50000 level=- sl=- tp=- | Camarilla: price 99.55000 between levels (nearest: l4)"},
      {"below l4", 99.47,
       "sell conf=0.70000 level=99.50000 sl=102.25000 tp=89.50000 | Camarilla breakout: price 99.47000 below L4 (99.50000)"},
      {"on l4", 99.5, "hold conf=0.50000 level=- sl=- tp=- | Camarilla: price 99.50000 between levels (nearest: l4)"},
      {"on l3", 102.25,
       "buy conf=0.75000 level=102.25000 sl=99.00000 tp=107.75000 | Camarilla: price 102.25000 near support l3 (102.25000)"},
      {"near l2", 103.17,
       "buy conf=0.75000 level=103.16667 sl=99.00000 tp=107.75000 | Camarilla: price 103.17000 near support l2 (103.16667)"},
      {"near l1", 104.08, "hold conf=0.50000 level=- sl=- tp=- | Camarilla: price 104.08000 between levels (nearest: l1)"},
      {"near h1", 105.9, "hold conf=0.50000 level=- sl=- tp=- | Camarilla: price 105.90000 between levels (nearest: h1)"},
      {"near h2", 106.8,
       "sell conf=0.75000 level=106.83333 sl=111.00000 tp=102.25000 | "
       "Camarilla: price 106.80000 near resistance h2 (106.83333)"},
      {"on h3", 107.75,
       "sell conf=0.75000 level=107.75000 sl=111.00000 tp=102.25000 | "
       "Camarilla: price 107.75000 near resistance h3 (107.75000)"},
      {"above h4", 110.53,
       "buy conf=0.70000 level=110.50000 sl=107.75000 tp=120.50000 | Camarilla breakout: price 110.53000 above H4 (110.50000)"},
      {"near h4 but inside the band", 110.47,
       "hold conf=0.50000 level=- sl=- tp=- | Camarilla: price 110.47000 between levels (nearest: h4)"},
      {"far above every level", 130, "hold conf=0.50000 level=- sl=- tp=- | Camarilla: price 130.00000 between levels (nearest: h4)"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(describe(CamarillaStrategy{}.analyze(after_previous(row.close), {})), row.expected) << row.name;
  }
  // The gap of 0.05 is about 0.0005025 of the level, just outside the default 0.0005 but inside
  // 0.001.
  EXPECT_EQ(describe(CamarillaStrategy{}.analyze(after_previous(99.55), {{"tolerance", 0.001}})),
            "hold conf=0.50000 level=- sl=- tp=- | Camarilla: price 99.55000 between levels (nearest: l4)")
      << "a wider tolerance touches l4, but the close must also be below it";
  EXPECT_EQ(describe(CamarillaStrategy{}.analyze(bars({{104, 110, 100, 105}}), {})),
            "invalid: Need at least 2 candles, got 1");
}

TEST(CamarillaStrategy, MetadataDefaultsAndFallbacks) {
  const Signal s = CamarillaStrategy{}.analyze(after_previous(102.25), {});
  // Stops the test here when there is no metadata, because the lines below dereference it.
  ASSERT_TRUE(s.metadata);
  const std::pair<const char*, double> expected[] = {{"h4", 110.5},         {"h3", 107.75},        {"h2", 106.833333333},
                                                     {"h1", 105.916666667}, {"l1", 104.083333333}, {"l2", 103.166666667},
                                                     {"l3", 102.25},        {"l4", 99.5},          {"price", 102.25}};
  // The loop below looks up expected keys only, so the size check is what catches an extra one.
  EXPECT_EQ(s.metadata->size(), std::size(expected)) << *s.metadata;
  // Several levels are repeating decimals, such as 105 + 11 / 6 for H2, so they are compared
  // within 1e-8.
  for (const auto& [key, value] : expected) EXPECT_NEAR(s.metadata->at(key).get<double>(), value, 1e-8) << key;
  EXPECT_EQ(CamarillaStrategy{}.default_params(), (ParamMap{{"tolerance", 0.0005}}));
  expect_fallbacks_are_defaults(CamarillaStrategy{}, from_closes(random_walk(10, 3)));
}

}  // namespace

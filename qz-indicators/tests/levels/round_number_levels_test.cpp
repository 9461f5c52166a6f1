/*
 * Checks the strategy that rounds the last close to the nearest multiple of a step and compares
 * the previous and last closes with that level. Crossing it gives a buy or sell, staying beside it
 * a hovering hold, and being too far away a weaker hold. The step is either given or chosen from
 * the size of the close. Separate tests cover that choice, the metadata including values JSON
 * cannot hold as numbers, and the defaults.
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

// Both candles are flat, so only the two closes can influence the result.
std::vector<Candle> closes(double previous, double last) { return after_previous(last, {previous, previous, previous, previous}); }

TEST(RoundNumberLevelsStrategy, Outcomes) {
  struct Row {
    const char* name;
    double previous, last;
    ParamMap params;
    const char* expected;
  };
  // With step 10, 2003.4 / 10 rounds to 200, giving level 2000; the gap of 0.0017 exceeds the
  // tolerance 0.0003, so it holds. A break needs the previous close on the other side: 2000.5 to
  // 2000 sells, since landing on the level counts, while 2000 to 2000 only hovers. For 150.51 a
  // step of 0.25 gives level 150.5 and a break, but the automatic step 1 gives 151, which is too
  // far.
  const Row rows[] = {
      {"between round levels", 2000, 2003.4, {},
       "hold conf=0.40000 level=- sl=- tp=- | Price 2003.40000 between levels (nearest: 2000.00000)"},
      {"broke above", 1.0999, 1.10001, {},
       "buy conf=0.65000 level=1.10000 sl=- tp=- | Price 1.10001 broke above round level 1.10000"},
      {"a negative step is automatic", 1.0999, 1.10001, {{"level_step", -5}},
       "buy conf=0.65000 level=1.10000 sl=- tp=- | Price 1.10001 broke above round level 1.10000"},
      {"broke below", 2000.5, 1999.9, {},
       "sell conf=0.65000 level=2000.00000 sl=- tp=- | Price 1999.90000 broke below round level 2000.00000"},
      {"landing on the level from above", 2000.5, 2000, {},
       "sell conf=0.65000 level=2000.00000 sl=- tp=- | Price 2000.00000 broke below round level 2000.00000"},
      {"hovering", 2000, 2000, {},
       "hold conf=0.55000 level=2000.00000 sl=- tp=- | Price 2000.00000 hovering at round level 2000.00000"},
      {"hovering above", 2000.2, 2000.1, {},
       "hold conf=0.55000 level=2000.00000 sl=- tp=- | Price 2000.10000 hovering at round level 2000.00000"},
      {"a given step", 150.3, 150.51, {{"level_step", 0.25}},
       "buy conf=0.65000 level=150.50000 sl=- tp=- | Price 150.51000 broke above round level 150.50000"},
      {"the automatic step there", 150.3, 150.51, {},
       "hold conf=0.40000 level=- sl=- tp=- | Price 150.51000 between levels (nearest: 151.00000)"},
      {"half a step rounds away from zero", 2004, 2005, {},
       "hold conf=0.40000 level=- sl=- tp=- | Price 2005.00000 between levels (nearest: 2010.00000)"},
      {"a close rounding to zero", 1, 0.001, {},
       "hold conf=0.40000 level=- sl=- tp=- | Price 0.00100 between levels (nearest: 0.00000)"},
      {"a not-a-number close", 1, std::nan(""), {},
       "hold conf=0.40000 level=- sl=- tp=- | Price NaN between levels (nearest: NaN)"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(describe(RoundNumberLevelsStrategy{}.analyze(closes(row.previous, row.last), row.params)), row.expected)
        << row.name;
  }
  EXPECT_EQ(describe(RoundNumberLevelsStrategy{}.analyze(bars({{1, 1, 1, 1}}), {})), "invalid: Need at least 2 candles");
}

TEST(RoundNumberLevelsStrategy, AutomaticStepByClose) {
  // Each boundary belongs to the smaller step: 1000.01 gets 10 but 1000 gets 1. A negative close
  // falls through to the smallest step, as its size without the sign is not considered.
  const std::pair<double, double> rows[] = {{2003.4, 10},  {1000.01, 10}, {1000, 1},   {100.01, 1},
                                            {100, 0.5},    {10.01, 0.5},  {10, 0.005}, {1.1, 0.005},
                                            {-50, 0.005}};
  for (const auto& [close, step] : rows) {
    // A step of 0 asks for the automatic choice, and the metadata reports the step actually used.
    const Signal s = RoundNumberLevelsStrategy{}.analyze(closes(close, close), {{"level_step", 0}});
    EXPECT_EQ(s.metadata->at("level_step"), step) << "close " << close;
  }
}

TEST(RoundNumberLevelsStrategy, Metadata) {
  const Signal s = RoundNumberLevelsStrategy{}.analyze(closes(2000, 2003.4), {});
  ASSERT_TRUE(s.metadata);
  const nlohmann::json& m = *s.metadata;
  EXPECT_EQ(m.size(), 7u) << m;
  EXPECT_EQ(m.at("nearest_round"), 2000.0);
  // These are the nearest level plus and minus one step, not the two levels around the price,
  // which would be 2000 and 2010.
  EXPECT_EQ(m.at("above"), 2010.0);
  EXPECT_EQ(m.at("below"), 1990.0);
  EXPECT_EQ(m.at("level_step"), 10.0);
  // The subtraction 2003.4 - 2000 is not exactly 3.4 in binary floating point, hence the margin.
  EXPECT_NEAR(m.at("distance").get<double>(), 3.4, 1e-9);
  EXPECT_NEAR(m.at("relative_distance").get<double>(), 0.0017, 1e-12);
  EXPECT_EQ(m.at("price"), 2003.4);

  const Signal given = RoundNumberLevelsStrategy{}.analyze(closes(1.0999, 1.10001), {{"level_step", -5}});
  EXPECT_EQ(given.metadata->at("level_step"), 0.005);

  const Signal zero = RoundNumberLevelsStrategy{}.analyze(closes(1, 0.001), {});
  EXPECT_EQ(zero.metadata->at("nearest_round"), 0.0);
  // Dividing by a level of 0 has no finite result, so the largest double stands in. An infinity
  // would be written as null by the JSON library, which is why the dumped text is checked too.
  EXPECT_EQ(zero.metadata->at("relative_distance"), std::numeric_limits<double>::max());
  EXPECT_EQ(zero.metadata->at("relative_distance").dump(), "1.7976931348623157e+308");

  const Signal nan = RoundNumberLevelsStrategy{}.analyze(closes(1, std::nan("")), {});
  // A NaN must be stored as JSON null, as a NaN number would not compare equal to nullptr.
  EXPECT_EQ(nan.metadata->at("nearest_round"), nullptr);
  EXPECT_EQ(nan.metadata->at("relative_distance"), nullptr);
}

TEST(RoundNumberLevelsStrategy, DefaultsAndFallbacks) {
  EXPECT_EQ(RoundNumberLevelsStrategy{}.default_params(), (ParamMap{{"level_step", 0}, {"tolerance", 0.0003}}));
  expect_fallbacks_are_defaults(RoundNumberLevelsStrategy{}, from_closes(random_walk(10, 3)));
}

}  // namespace

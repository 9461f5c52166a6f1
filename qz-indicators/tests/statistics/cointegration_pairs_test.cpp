/*
 * Checks a strategy that measures how far the close lies from its own moving average, the spread,
 * and trades when the z-score of that spread is large. The series is flat until its last close, so
 * the expected mean, deviation and target can be worked out by hand. The tests cover both
 * directions, windows of length 0 and the metadata behind the z-score.
 */
#include "qz_indicators/statistics.hpp"

#include "candles.hpp"
#include "strategy_rows.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
using namespace qz::indicators::testing;

namespace {

// The default of 49 flat closes plus the last one gives 50 candles, exactly the minimum for
// spread_period 30 and z_period 20.
std::vector<double> flat_then(double last, std::size_t flat = 49) {
  std::vector<double> out(flat, 100);
  out.push_back(last);
  return out;
}

TEST(CointegrationPairsStrategy, Outcomes) {
  struct Row {
    const char* name;
    std::vector<double> closes;
    ParamMap params;
    const char* expected;
  };
  // With one spread s after nineteen zeros the mean is s / 20 and the deviation |s| x sqrt(19) /
  // 20, so z is sqrt(19) = 4.36 in size whatever the jump; an entry_z of 4.4 therefore holds. The
  // target is the moving average itself, (29 x 100 + 90) / 30 = 99.66667.
  const Row rows[] = {
      {"one candle short", std::vector<double>(49, 1), {}, "invalid: Cointegration requires at least 50 candles, got 49"},
      // The last spread is 90 - 99.66667; the nineteen before it are 0.
      {"a drop buys, target one spread above", flat_then(90), {},
       "buy conf=0.72000 level=- sl=- tp=99.66667 | Coint spread z-score -4.36 <= -2.0 (spread contracting)"},
      {"a jump sells, target one spread below", flat_then(110), {},
       "sell conf=0.72000 level=- sl=- tp=100.33333 | Coint spread z-score 4.36 >= 2.0 (spread expanding)"},
      {"inside the threshold", flat_then(90), {{"entry_z", 4.4}},
       "hold conf=0.50000 level=- sl=- tp=- | Coint spread z-score -4.36 — within normal range"},
      {"equal closes: z 0", std::vector<double>(50, 7), {},
       "hold conf=0.50000 level=- sl=- tp=- | Coint spread z-score 0.00 — within normal range"},
      {"z_period 0 holds", flat_then(90), {{"z_period", 0}},
       "hold conf=0.50000 level=- sl=- tp=- | Coint spread z-score 0.00 — within normal range"},
      {"spread_period 0", std::vector<double>(50, 7), {{"spread_period", 0}, {"z_period", 5}},
       "invalid: Not enough SMA values for spread analysis"},
      {"both periods 0", std::vector<double>(3, 7), {{"spread_period", 0}, {"z_period", 0}},
       "invalid: Not enough SMA values for spread analysis"},
  };
  expect_rows(CointegrationPairsStrategy{}, rows, [](const auto& r) { return doji(r.closes); });
}

TEST(CointegrationPairsStrategy, Metadata) {
  const CointegrationPairsStrategy strategy;
  const Signal s = strategy.analyze(doji(flat_then(90)), {});
  const auto& m = *s.metadata;
  const double spread = 90 - (29 * 100.0 + 90) / 30;
  EXPECT_NEAR(m["spread"].get<double>(), spread, 1e-12);
  EXPECT_NEAR(m["spread_mean"].get<double>(), spread / 20, 1e-12);
  // The deviation divides by the full count of 20: the mean of the squares, spread² / 20, minus
  // the square of the mean, spread² / 400.
  EXPECT_NEAR(m["spread_sd"].get<double>(), std::sqrt(spread * spread / 20 - spread * spread / 400), 1e-12);
  EXPECT_EQ(m["price"], 90.0);
  EXPECT_EQ(m.size(), 5u);

  const Signal no_window = strategy.analyze(doji(flat_then(90)), {{"z_period", 0}});
  // Without a z window there is no mean, so the metadata holds a JSON null there, while the
  // deviation and z-score are 0. The spread does not depend on that window and keeps its value.
  EXPECT_EQ(no_window.metadata->at("spread_mean"), nullptr);
  EXPECT_EQ(no_window.metadata->at("spread_sd"), 0.0);
  EXPECT_EQ(no_window.metadata->at("z_score"), 0.0);
  EXPECT_NEAR(no_window.metadata->at("spread").get<double>(), spread, 1e-12);
}

TEST(CointegrationPairsStrategy, DefaultsAndFallbacks) {
  const CointegrationPairsStrategy strategy;
  EXPECT_EQ(strategy.default_params(), (ParamMap{{"spread_period", 30}, {"z_period", 20}, {"entry_z", 2}, {"exit_z", 0.5}}));
  expect_fallbacks_are_defaults(strategy, from_closes(random_walk(80, 2)));
}

}  // namespace

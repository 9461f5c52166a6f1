/*
 * Checks the autocorrelation function on short lists first, then the strategy that trades on the
 * lag 1 value of recent returns. Alternating closes give a negative correlation, which the
 * strategy fades; runs in one direction give a positive one, which it follows. An uneven fall
 * lands in between and holds. The series are built so that the sign of the last move, and with it
 * the side of the trade, is known in advance.
 */
#include "qz_indicators/statistics.hpp"

#include "strategy_rows.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace qz::indicators;
using namespace qz::indicators::testing;

namespace {

std::vector<double> alternating(std::size_t n) {
  std::vector<double> out;
  // The parity of n decides the last move: 55 closes end on 100 after 101, a fall, and 56 end on
  // 101, a rise.
  for (std::size_t i = 0; i < n; ++i) out.push_back(i % 2 == 0 ? 100 : 101);
  return out;
}

// From 100 by steps -1, -2, -1, -1, -2, -1, ...
std::vector<double> uneven_fall(std::size_t n) {
  // The steps differ so that the returns have some spread to correlate. Three steps take off 4
  // points, so closes stay above zero up to n = 75; the 55 used here end at 28.
  std::vector<double> out{100};
  for (std::size_t i = 1; i < n; ++i) out.push_back(out.back() - (i % 3 == 2 ? 2 : 1));
  return out;
}

// Closes whose returns repeat +r, +r, -r: positively correlated at lag 1.
std::vector<double> runs(std::size_t n, double first) {
  std::vector<double> out{first};
  for (std::size_t i = 1; i < n; ++i) {
    // Steps 1 and 2 rise, 3 to 5 fall, 6 to 8 rise, and so on. With n = 55 the last step is 54,
    // and 54 / 3 = 18 is even, so the series ends on a rise.
    const std::size_t phase = (i / 3) % 2;
    out.push_back(out.back() * (phase == 0 ? 1.01 : 1.0 / 1.01));
  }
  return out;
}

TEST(Autocorrelation, ReferenceValues) {
  struct Row {
    const char* name;
    std::vector<double> values;
    std::size_t lag;
    std::optional<double> expected;
  };
  // The numerator and denominator both start at i = lag. That is why the alternating list gives
  // exactly -7 / 7 at lag 1 and 6 / 6 at lag 2; a denominator over all eight values would give -7
  // / 8. A lag needs lag + 5 values, so six values allow lag 1 but not lag 2.
  const Row rows[] = {
      {"alternating signs, lag 1", {1, -1, 1, -1, 1, -1, 1, -1}, 1, -1.0},
      {"alternating signs, lag 2", {1, -1, 1, -1, 1, -1, 1, -1}, 2, 1.0},
      // mean 3.5; num = sum (x_i - m)(x_{i-1} - m) for i = 1..5 = 2.5·1.5 + 1.5·0.5 - 0.25 + 0.75 + 3.75 = 8.75;
      // den = 1.5² + 0.5² + 0.5² + 1.5² + 2.5² = 11.25
      {"a line of six", {1, 2, 3, 4, 5, 6}, 1, 8.75 / 11.25},
      {"lag + 5 above the count", {1, 2, 3, 4, 5, 6}, 2, std::nullopt},
      {"no spread", {2, 2, 2, 2, 2, 2, 2}, 1, std::nullopt},
  };
  for (const auto& row : rows) {
    const auto value = autocorrelation(row.values, row.lag);
    if (!row.expected) {
      EXPECT_FALSE(value) << row.name << ": computed " << value.value_or(-9);
      // Skips the checks below, which would otherwise dereference an empty expectation.
      continue;
    }
    ASSERT_TRUE(value) << row.name;
    EXPECT_NEAR(*value, *row.expected, 1e-12) << row.name << ": expected " << *row.expected << ", computed " << *value;
  }
}

TEST(SerialAutocorrelationStrategy, Outcomes) {
  struct Row {
    const char* name;
    std::vector<double> closes;
    ParamMap params;
    const char* expected;
  };
  // The level is the lag 1 correlation. 0.207 exceeds the significance of 0.15 but not the bound 2
  // / √50 = 0.283, so it holds. Window 5 leaves five returns where lag 1 needs six. A negative
  // window counts as 0, leaving only the 5 extra candles as the requirement.
  const Row rows[] = {
      {"one candle short", alternating(54), {}, "invalid: Serial Autocorrelation requires at least 55 candles, got 54"},
      {"alternating closes after a down-move buy", alternating(55), {},
       "buy conf=0.80000 level=-1.00000 sl=- tp=- | Autocorr -1.000: negative (mean-reverting), fading recent down-move"},
      {"alternating closes after an up-move sell", alternating(56), {},
       "sell conf=0.80000 level=-1.00000 sl=- tp=- | Autocorr -1.000: negative (mean-reverting), fading recent up-move"},
      {"between significance and the bound holds", uneven_fall(55), {},
       "hold conf=0.30000 level=0.20742 sl=- tp=- | Autocorr 0.207: near zero (efficient market), no momentum or reversion edge"},
      {"equal closes", std::vector<double>(60, 100), {}, "invalid: Could not compute autocorrelation"},
      {"window 5", alternating(20), {{"window", 5}}, "invalid: Could not compute autocorrelation"},
      {"window 0 needs 5 candles", alternating(4), {{"window", -2}},
       "invalid: Serial Autocorrelation requires at least 5 candles, got 4"},
  };
  const SerialAutocorrelationStrategy strategy;
  expect_rows(strategy, rows, [](const Row& r) { return doji(r.closes); });
}

TEST(SerialAutocorrelationStrategy, MomentumFollowsTheMove) {
  const SerialAutocorrelationStrategy strategy;
  const Signal s = strategy.analyze(doji(runs(55, 100)), {});
  ASSERT_TRUE(s.valid);
  EXPECT_EQ(s.signal->action, SignalAction::Buy) << describe(s);
  EXPECT_EQ(s.metadata->at("trend_direction"), "up");
  EXPECT_EQ(s.metadata->at("regime"), "momentum");
  const double lag1 = *s.signal->level;
  // 0.283 is the bound 2 / √50. Of the 49 neighbouring pairs in the last 50 returns 32 agree and
  // 17 differ, so the correlation is near 15 / 49 = 0.306, enough for a trade.
  EXPECT_GT(lag1, 0.283);
  EXPECT_EQ(s.signal->confidence, std::clamp(std::min(lag1, 0.5) * 0.5 + 0.55, 0.5, 0.85));
  EXPECT_EQ(s.signal->reason,
            fmt::format("Autocorr {:.3}: positive momentum confirmed, trend continuation likely", qz::core::num(lag1)));
  // The mirror image (every return negated) keeps the correlation and falls.
  auto mirrored = runs(55, 100);
  // Taking the reciprocal swaps the factors 1.01 and 1 / 1.01, and 10000 keeps the first close at
  // 100.
  for (double& c : mirrored) c = 10000 / c;
  const Signal down = strategy.analyze(doji(mirrored), {});
  EXPECT_EQ(down.signal->action, SignalAction::Sell) << describe(down);
  EXPECT_NEAR(*down.signal->level, lag1, 1e-12);
}

TEST(SerialAutocorrelationStrategy, Metadata) {
  const SerialAutocorrelationStrategy strategy;
  const Signal s = strategy.analyze(doji(uneven_fall(55)), {});
  ASSERT_TRUE(s.valid);
  const auto& m = *s.metadata;
  // The regime is named even when the value is too weak to trade: 0.207 counts as momentum while
  // is_significant stays false.
  EXPECT_EQ(m["regime"], "momentum");
  EXPECT_EQ(m["is_significant"], false);
  EXPECT_EQ(m["trend_direction"], "down");
  EXPECT_EQ(m["statistical_bound"], 2.0 / std::sqrt(50.0));
  ASSERT_EQ(m["multi_lag"].size(), 5u);
  EXPECT_EQ(m["multi_lag"][0], m["autocorrelation_lag1"]);
  double sum = 0;
  for (const auto& v : m["multi_lag"]) sum += v.get<double>();
  EXPECT_DOUBLE_EQ(m["avg_autocorrelation"].get<double>(), sum / 5);
  EXPECT_EQ(m.size(), 7u);

  // Window 7: lags 1 and 2 only (lag k needs k + 5 returns).
  const Signal short_window = strategy.analyze(doji(uneven_fall(12)), {{"window", 7}});
  ASSERT_TRUE(short_window.valid) << describe(short_window);
  EXPECT_EQ(short_window.metadata->at("multi_lag").size(), 2u);
}

TEST(SerialAutocorrelationStrategy, DefaultsAndFallbacks) {
  const SerialAutocorrelationStrategy strategy;
  EXPECT_EQ(strategy.default_params(), (ParamMap{{"window", 50}, {"significance", 0.15}}));
  // 80 closes exceed the 55 that the default window needs, so the comparison covers a computed
  // result.
  const auto candles = doji(runs(80, 100));
  EXPECT_EQ(strategy.analyze(candles, {}), strategy.analyze(candles, strategy.default_params()));
}

}  // namespace

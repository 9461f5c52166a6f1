// What every oscillator shares: its default map, fallbacks equal to the
// defaults, and the minimum-candle message one candle short.
#include "qz_indicators/oscillators.hpp"

#include "candles.hpp"
#include "oscillator_cases.hpp"

#include <gtest/gtest.h>

#include <memory>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

// One row of the shared table. Holding the strategy through its base type lets one loop run over
// different strategies.
struct Entry {
  std::shared_ptr<qz::core::Strategy> strategy;
  ParamMap defaults;
  // The smallest count accepted by the candle check. It often exceeds the longest period, for
  // example 26 + 9 = 35 for MACD, so changing a default usually means changing this and the
  // message too.
  std::size_t minimum;  // under the defaults
  // The error text for minimum - 1 candles, without the "invalid: " prefix that describe puts in
  // front.
  const char* short_message;
};

// Builds new strategies on each call. An oscillator added here is picked up by the tests that loop
// over the whole table.
std::vector<Entry> entries() {
  return {
      {std::make_shared<WilliamsRStrategy>(), {{"period", 14}, {"overbought", -20}, {"oversold", -80}}, 14,
       "Williams %%R requires at least 14 candles, got 13"},
      {std::make_shared<CciStrategy>(), {{"period", 20}, {"overbought", 100}, {"oversold", -100}}, 20,
       "CCI requires at least 20 candles, got 19"},
      {std::make_shared<ChandeMomentumStrategy>(), {{"period", 9}, {"overbought", 50}, {"oversold", -50}}, 10,
       "Need at least 10 candles, got 9"},
      {std::make_shared<MfiStrategy>(), {{"period", 14}, {"overbought", 80}, {"oversold", 20}}, 15,
       "Need at least 15 candles, got 14"},
      {std::make_shared<RocStrategy>(), {{"period", 12}, {"overbought", 5}, {"oversold", -5}}, 13,
       "Need at least 13 candles, got 12"},
      {std::make_shared<UltimateOscillatorStrategy>(),
       {{"period1", 7}, {"period2", 14}, {"period3", 28}, {"overbought", 70}, {"oversold", 30}}, 30,
       "Need at least 30 candles, got 29"},
      {std::make_shared<MacdStrategy>(), {{"fast_period", 12}, {"slow_period", 26}, {"signal_period", 9}}, 35,
       "MACD requires at least 35 candles, got 34"},
      {std::make_shared<KlingerOscillatorStrategy>(), {{"fast_period", 34}, {"slow_period", 55}, {"signal_period", 13}},
       70, "Klinger Oscillator requires at least 70 candles, got 69"},
      {std::make_shared<TrixStrategy>(), {{"period", 15}, {"signal_period", 9}}, 54, "Need at least 54 candles, got 53"},
      {std::make_shared<TrueStrengthIndexStrategy>(), {{"r_period", 25}, {"s_period", 13}, {"signal_period", 7}}, 47,
       "Need at least 47 candles, got 46"},
      {std::make_shared<RelativeVigorIndexStrategy>(), {{"period", 10}}, 15, "Need at least 15 candles, got 14"},
      {std::make_shared<StochasticStrategy>(), {{"k_period", 14}, {"d_period", 3}, {"overbought", 80}, {"oversold", 20}},
       17, "Stochastic requires at least 17 candles, got 16"},
      {std::make_shared<StochasticRsiStrategy>(),
       {{"rsi_period", 14}, {"stoch_period", 14}, {"k_smooth", 3}, {"d_smooth", 3}, {"overbought", 80}, {"oversold", 20}},
       35, "StochRSI requires at least 35 candles, got 34"},
      {std::make_shared<ObvStrategy>(), {{"sma_period", 20}}, 21, "Need at least 21 candles, got 20"},
      {std::make_shared<AwesomeOscillatorStrategy>(), {{"fast_period", 5}, {"slow_period", 34}}, 35,
       "Need at least 35 candles, got 34"},
      {std::make_shared<DetrendedPriceOscillatorStrategy>(), {{"period", 20}}, 32, "Need at least 32 candles, got 31"},
      {std::make_shared<SchaffTrendCycleStrategy>(),
       {{"fast_period", 23}, {"slow_period", 50}, {"cycle_period", 10}, {"factor", 0.5}, {"buy_level", 25},
        {"sell_level", 75}},
       62, "Need at least 62 candles, got 61"},
      {std::make_shared<RsiDivergenceStrategy>(), {{"rsi_period", 14}, {"lookback", 3}}, 18,
       "Need at least 18 candles, got 17"},
      {std::make_shared<MacdDivergenceStrategy>(),
       {{"fast_period", 12}, {"slow_period", 26}, {"signal_period", 9}, {"lookback", 5}}, 40,
       "MACD Divergence requires at least 40 candles, got 39"},
  };
}

TEST(Oscillators, DefaultMaps) {
  for (const auto& e : entries()) EXPECT_EQ(e.strategy->default_params(), e.defaults) << e.strategy->name();
}

TEST(Oscillators, OneCandleShortUnderTheDefaults) {
  for (const auto& e : entries()) {
    // The random walk has one close fewer than the minimum, so the count check must reject it
    // before any calculation. The check further down uses a sufficient count, which pins the limit
    // from both sides.
    const auto candles = t::from_closes(t::random_walk(e.minimum - 1, 5));
    EXPECT_EQ(t::describe(e.strategy->analyze(candles, {})), std::string("invalid: ") + e.short_message)
        << e.strategy->name();
    // "relative_vigor_index" needs two more for its signal line.
    const std::size_t enough = e.strategy->name() == "relative_vigor_index" ? e.minimum + 2 : e.minimum;
    // Only validity is checked here, as the direction depends on the random walk. For the relative
    // vigor index the count is 15 + 2 = 17.
    EXPECT_TRUE(e.strategy->analyze(t::from_closes(t::random_walk(enough, 5)), {}).valid) << e.strategy->name();
  }
}

// Composites call analyze with partial or empty maps: every fallback must be
// the default, over outcomes of every kind.
TEST(Oscillators, EmptyMapEqualsTheDefaults) {
  for (const auto& e : entries()) {
    // Twenty seeds vary the price path, because a wrong fallback for a threshold shows up only
    // when the oscillator lands between the two values.
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
      // 120 candles exceed the largest minimum in the table, 70, so the comparison is not merely
      // between two identical count errors.
      const auto candles = t::from_closes(t::random_walk(120, seed));
      // Compares whole signals, so a difference in any compared part fails even when the direction
      // agrees.
      EXPECT_EQ(e.strategy->analyze(candles, {}), e.strategy->analyze(candles, e.defaults))
          << e.strategy->name() << " seed " << seed;
    }
  }
}

// A period of 1e20 does not fit in 64 bits, whose limit is about 1.8e19. The conversion has to
// saturate, and the sums or products that build the minimum must not wrap round to a small number
// that 100 candles would satisfy.
TEST(Oscillators, HugePeriodsAskForMoreCandlesThanExist) {
  const auto candles = t::from_closes(t::random_walk(100, 3));
  // These strategies are each driven by a single period. A key must equal what name() returns,
  // since the inner loop skips every entry with another name.
  for (const char* key : {"roc", "chande_momentum", "mfi", "williams_r", "cci", "relative_vigor_index", "obv",
                          "detrended_price_oscillator", "trix"}) {
    for (const auto& e : entries()) {
      if (e.strategy->name() != key) continue;
      // Of the listed strategies only "obv" has no "period" key; its length is called
      // "sma_period".
      const std::string period_key = e.defaults.contains("period") ? "period" : "sma_period";
      const auto s = e.strategy->analyze(candles, {{period_key, 1e20}});
      EXPECT_FALSE(s.valid) << key;
      // The ending shows that the candle count caused the rejection, not some other check. The
      // error is tested for presence before it is dereferenced, and value_or keeps the failure
      // message valid without one.
      EXPECT_TRUE(s.error && s.error->ends_with("got 100")) << key << ": " << s.error.value_or("");
    }
  }
}

}  // namespace

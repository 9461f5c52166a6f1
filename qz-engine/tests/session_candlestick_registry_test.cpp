// The session and candlestick strategies as the bot cycle and the composites
// meet them: through the registry with its defaults, and called directly
// with an empty map, both must answer alike.
#include "qz_engine/registry.hpp"

#include "qz_core/strategy_type.hpp"
#include "qz_core/time.hpp"
#include "qz_indicators/candlesticks.hpp"
#include "qz_indicators/sessions.hpp"

#include "walk_candles.hpp"

#include <gtest/gtest.h>

#include <memory>

using namespace qz::core;
using qz::engine::StrategyRegistry;
namespace ind = qz::indicators;
using qz::engine::testing::walk;

namespace {

// Both sides get an empty map, but the registry fills in default_params() while the direct call
// leaves the strategy to its own fallbacks. A default that differs between the two places shows up
// as unequal signals.
TEST(SessionAndCandlestickRegistry, RegistryAndDirectCallsAnswerAlike) {
  const std::pair<const char*, std::shared_ptr<const Strategy>> strategies[] = {
      {"asian_range", std::make_shared<ind::AsianRangeStrategy>()},
      {"ny_killzone", std::make_shared<ind::NyKillzoneStrategy>()},
      {"london_breakout", std::make_shared<ind::LondonBreakoutStrategy>()},
      {"opening_range_breakout", std::make_shared<ind::OpeningRangeBreakoutStrategy>()},
      {"engulfing_pattern", std::make_shared<ind::EngulfingPatternStrategy>()},
      {"pin_bar_hammer", std::make_shared<ind::PinBarHammerStrategy>()},
      {"morning_evening_star", std::make_shared<ind::MorningEveningStarStrategy>()},
      {"inside_bar_nr4", std::make_shared<ind::InsideBarNr4Strategy>()},
  };
  const StrategyRegistry registry = StrategyRegistry::create();
  const std::vector<Candle> candles = walk(400, 41);
  for (const auto& [key, strategy] : strategies) {
    ASSERT_TRUE(registry.contains(key)) << key;
    const auto kind = StrategyType::parse(key);
    ASSERT_TRUE(kind) << key;
    std::size_t trades = 0;
    // Every length from too short to the whole walk.
    for (std::size_t n = 0; n <= candles.size(); ++n) {
      // A view of the first n candles, without copying. At n = 0 it is empty, so the refusals for
      // too little data are compared as well.
      const std::span<const Candle> part(candles.data(), n);
      const Signal through_registry = registry.analyze(*kind, part, {});
      EXPECT_EQ(through_registry, strategy->analyze(part, {})) << key << " on " << n << " candles";
      if (through_registry.valid && through_registry.signal->action != SignalAction::Hold) ++trades;
    }
    // Without a real trade the comparison could pass on errors and holds alone and say little
    // about prices or stops.
    EXPECT_GT(trades, 0u) << key << " never traded along the walk";
  }
}

// Each override lies one below the allowed minimum, so the error text itself proves that the value
// arrived in place of the default.
TEST(SessionAndCandlestickRegistry, OverridesReachTheStrategy) {
  const StrategyRegistry registry = StrategyRegistry::create();
  const std::vector<Candle> three = walk(3, 5);
  const Signal s = registry.analyze(*StrategyType::parse("asian_range"), three, {{"range_bars", 0}});
  EXPECT_EQ(s.error, "Asian Range range_bars must be at least 1");
  const Signal k = registry.analyze(*StrategyType::parse("ny_killzone"), three, {{"lookback", 1}});
  EXPECT_EQ(k.error, "NY Killzone lookback must be at least 2");
  // The temporary candles live until the end of this statement, which is enough because the signal
  // is held by value.
  const Signal r = registry.analyze(*StrategyType::parse("inside_bar_nr4"), walk(2, 5), {{"nr_lookback", 0}});
  EXPECT_EQ(r.error, "Inside Bar/NR4 nr_lookback must be at least 1");
}

}  // namespace

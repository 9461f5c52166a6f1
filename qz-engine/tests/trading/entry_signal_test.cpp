// The signal phase: the liquid-session gate, the choice of the primary
// strategy and its confirmers, and the confirmation multiplier.

#include "qz_engine/trading/entry_signal.hpp"
#include "utc_time.hpp"

#include <gtest/gtest.h>

namespace qz::engine {
namespace {

using core::SignalAction;
using core::StrategyType;
using core::Timeframe;
using test_support::at;

TEST(LiquidSession, ByBarLengthAndSymbolClass) {
  struct Case {
    std::string_view symbol;
    Timeframe tf;
    std::string_view time;
    bool open;
  };
  // Neighbouring rows sit on either side of a limit. The closing time itself is already shut:
  // USDJPY on M15 is open at 20:59:59 and closed at 21:00:00. The opening time is inside: EURUSD
  // on M6 is closed at 05:59:59 and open at 06:00:00. Bar length moves the hours too, since gold
  // on M1 is open at 03:00 but on M15 still closed at 06:59.
  const std::vector<Case> cases = {
      {"USDJPY", Timeframe::M15, "2025-03-04T20:59:59Z", true},
      {"USDJPY", Timeframe::M15, "2025-03-04T21:00:00Z", false},
      {"XAUUSD", Timeframe::M15, "2025-03-04T21:59:00Z", true},
      {"XAUUSD", Timeframe::M15, "2025-03-04T22:00:00Z", false},
      {"XAUUSD", Timeframe::M15, "2025-03-04T06:59:00Z", false},
      {"XAUJPY", Timeframe::M15, "2025-03-04T06:59:00Z", true},  // a JPY symbol first
      {"EURUSD", Timeframe::M3, "2025-03-04T11:30:00Z", false},
      {"EURUSD", Timeframe::M3, "2025-03-04T13:00:00Z", true},
      {"EURUSD", Timeframe::M5, "2025-03-04T16:59:59Z", true},
      {"EURUSD", Timeframe::M6, "2025-03-04T06:00:00Z", true},
      {"EURUSD", Timeframe::M6, "2025-03-04T05:59:59Z", false},
      {"xauusd", Timeframe::M1, "2025-03-04T03:00:00Z", true},
      {"eurjpy", Timeframe::M1, "2025-03-04T02:30:00Z", true},
      {"EURJPY", Timeframe::M1, "2025-03-04T03:00:00Z", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(in_liquid_session(c.symbol, c.tf, at(c.time)), c.open) << c.symbol << " " << c.tf.name() << " " << c.time;
  }
}

// One config is edited from case to case, so each expectation depends on the assignments above it
// and the blocks cannot be reordered freely.
TEST(ChooseStrategies, ByStrategyKindTopStrategiesAndBarLength) {
  core::BotConfig config;
  config.symbol = "EURUSD";
  config.timeframe = Timeframe::M15;
  config.strategy = StrategyType::Rsi;
  // The configured strategy and repeats drop out of the confirmers and the order is kept: Rsi,
  // Macd, Macd, Adx leaves Macd, Adx.
  config.top_strategies = {StrategyType::Rsi, StrategyType::Macd, StrategyType::Macd, StrategyType::Adx};
  EXPECT_EQ(choose_strategies(config, MarketRegime::Unknown, 10),
            (StrategyChoice{StrategyType::Rsi, {StrategyType::Macd, StrategyType::Adx}}));

  // With this strategy the list is taken as it stands, so both Macd entries remain as confirmers.
  config.strategy = StrategyType::CanonicalRsiWave;
  config.top_strategies = {StrategyType::Macd, StrategyType::Macd};
  EXPECT_EQ(choose_strategies(config, MarketRegime::Unknown, 10),
            (StrategyChoice{StrategyType::CanonicalRsiWave, {StrategyType::Macd, StrategyType::Macd}}));

  config.strategy = StrategyType::Rsi;
  config.top_strategies.clear();
  // Long bars without top strategies: the symbol's picks, with the configured
  // strategy as one more confirmer.
  EXPECT_EQ(choose_strategies(config, MarketRegime::Trending, 10),
            (StrategyChoice{StrategyType::CombinedStochRsiMacdEmaPullback,
                            {StrategyType::BreakOfStructure, StrategyType::GoldenRatio, StrategyType::Rsi}}));

  // On M5 with the list still empty the symbol's picks no longer apply: the configured strategy
  // stands alone, without confirmers.
  config.timeframe = Timeframe::M5;
  EXPECT_EQ(choose_strategies(config, MarketRegime::Trending, 10), (StrategyChoice{StrategyType::Rsi, {}}));
  // Same M5 settings, but this configured strategy is replaced by another primary instead of being
  // kept.
  config.strategy = StrategyType::CombinedMacdStochasticBollinger;
  EXPECT_EQ(choose_strategies(config, MarketRegime::Trending, 10),
            (StrategyChoice{StrategyType::SerialAutocorrelation, {}}));
}

TEST(ConfirmMultiplier, AgreementShares) {
  using A = std::optional<SignalAction>;
  struct Case {
    std::vector<A> outcomes;
    double expected;
  };
  const A buy = SignalAction::Buy, sell = SignalAction::Sell, hold = SignalAction::Hold, none = std::nullopt;
  // Shares are measured against a Buy. Two buys of three give 1.5, two sells of three 0.25, and an
  // even split stays at 1.0. Hold and none neither agree nor oppose, yet a list made only of them
  // gives 0.75, while an empty list is neutral at 1.0.
  const std::vector<Case> cases = {
      {{}, 1.0},
      {{buy, buy, sell}, 1.5},
      {{buy, hold, none}, 1.0},
      {{hold, hold}, 0.75},
      {{none, none, none}, 0.75},
      {{sell, hold, none}, 0.5},
      {{sell, sell, buy}, 0.25},
      {{sell, buy}, 1.0},
  };
  for (const auto& c : cases) {
    std::vector<ConfirmerOutcome> outcomes;
    std::string text;
    for (const auto& a : c.outcomes) {
      outcomes.push_back({"x", a});
      text += a ? std::string(core::as_str(*a)) + " " : "none ";
    }
    // Exact comparison works because every expected value is a multiple of 0.25, which a double
    // holds without rounding.
    EXPECT_EQ(confirm_multiplier(SignalAction::Buy, outcomes), c.expected) << "outcomes: " << text;
  }
}

}  // namespace
}  // namespace qz::engine

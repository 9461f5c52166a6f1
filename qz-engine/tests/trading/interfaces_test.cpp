/*
 * Checks two behaviours of the trading interfaces: how an error is recognised as a missing
 * position, and what the broker interface does for a partial close when an implementation does not
 * provide one. A recording broker fills in the other operations and logs the calls it receives, so
 * the second test can see which operation the default falls back on and that its error comes
 * through usable by the first check.
 */
#include "qz_engine/trading/interfaces.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qz::engine {
namespace {

using core::CoreError;

// Both the error's kind and its reason must match. The third case has the right reason on a
// connection error, the fourth an MT5 error with another reason, and both are turned down.
TEST(PositionMissingError, OnlyMt5KindWithThePositionMissingReason) {
  using Reason = CoreError::Reason;
  struct Case {
    CoreError error;
    bool missing;
  };
  const std::vector<Case> cases = {
      {CoreError::mt5("No position found for ticket 5 / symbol EURUSD").with_reason(Reason::PositionMissing), true},
      {CoreError::mt5("anything at all").with_reason(Reason::PositionMissing), true},
      {CoreError::connection("no position found").with_reason(Reason::PositionMissing), false},
      {CoreError::mt5("Unknown action: close_partial").with_reason(Reason::UnknownAction), false},
      {CoreError::mt5("Close failed: Requote (code: 10004)"), false},
      // The text alone decides nothing: the bridge sets the reason where it reads it.
      {CoreError::mt5("No position found for ticket 7 / symbol XAUUSD"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_position_missing_error(c.error), c.missing) << c.error.to_string();
  }
}

// Records what reaches the broker; only close_position answers.
class RecordingBroker final : public BrokerBridge {
public:
  // Holds the calls in the order they arrive, so one comparison shows both what was called and
  // that nothing else was.
  std::vector<std::string> calls;

  core::Result<std::vector<core::Candle>> get_candles(std::string_view, std::string_view, std::uint32_t) override {
    calls.push_back("get_candles");
    return std::vector<core::Candle>{};
  }
  core::Result<std::int64_t> send_order(core::SignalAction, std::string_view, double, double, double) override {
    calls.push_back("send_order");
    return 0;
  }
  // A negative ticket stands for a position that is gone, and other tickets close with the fixed
  // profit of -12.8. Symbol and ticket go into the log to show that the caller passed them on
  // unchanged.
  core::Result<double> close_position(std::string_view symbol, std::int64_t ticket) override {
    calls.push_back("close_position " + std::string(symbol) + " " + std::to_string(ticket));
    if (ticket < 0) {
      return std::unexpected(CoreError::mt5("gone").with_reason(CoreError::Reason::PositionMissing));
    }
    return -12.8;
  }
  std::optional<AccountSnapshot> get_account() override {
    calls.push_back("get_account");
    return std::nullopt;
  }
  core::Result<std::vector<std::int64_t>> get_positions() override {
    calls.push_back("get_positions");
    return std::vector<std::int64_t>{};
  }
  core::Result<void> insert_trade(const OpenedTrade&) override {
    calls.push_back("insert_trade");
    return {};
  }
  core::Result<void> record_trade(std::string_view, std::string_view, double, double, double) override {
    calls.push_back("record_trade");
    return {};
  }
  StrategyWeights best_strategies_for(std::string_view, std::uint32_t, std::uint32_t) override {
    calls.push_back("best_strategies_for");
    return {};
  }
  core::Result<void> draw_waves(const WaveOverlay&) override {
    calls.push_back("draw_waves");
    return {};
  }
  core::Result<void> clear_waves() override {
    calls.push_back("clear_waves");
    return {};
  }
};

TEST(BrokerDefaults, ClosePartialClosesTheWholePositionAndLeavesNothing) {
  RecordingBroker broker;
  BrokerBridge& b = broker;
  // The requested 0.01 lots have no effect: the default has no way to close a part, so it closes
  // the position in full and reports a remaining volume of zero. A caller must read that volume
  // rather than subtract what it asked for.
  auto r = b.close_partial("EURUSD", 42, 0.01);
  ASSERT_TRUE(r.has_value());
  EXPECT_DOUBLE_EQ(r->profit, -12.8);
  EXPECT_EQ(r->remaining_volume, 0.0);
  EXPECT_EQ(broker.calls, std::vector<std::string>{"close_position EURUSD 42"});

  // The failure from close_position is handed on with its reason intact, so the caller can still
  // tell a missing position from another refusal.
  auto failed = b.close_partial("EURUSD", -1, 0.5);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(is_position_missing_error(failed.error()));
}

}  // namespace
}  // namespace qz::engine

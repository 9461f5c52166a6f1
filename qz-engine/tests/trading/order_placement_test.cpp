// The placement phase: trade ids and metadata, an order and its registration,
// refusals and failures at the terminal and the store, and the gold caps.

#include "qz_engine/trading/order_placement.hpp"
#include "qz_core/json.hpp"
#include "entry_cycle.hpp"
#include "fake_broker.hpp"
#include "utc_time.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <limits>
#include <regex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qz::engine {
namespace {

using core::CoreError;
using core::SignalAction;
using core::StrategyType;
using test_support::at;
using test_support::EntryCycle;
using test_support::EventLog;
using test_support::FakeBroker;
using test_support::falling_series;

// The keys are in alphabetical order, but the voters keep the order they were given, with rsi
// before macd. JSON has no form for NaN or infinity, so such a stop or target is written as null
// rather than making the text unreadable.
TEST(TradeMetadata, SortedKeysAndNullForNonFinite) {
  const std::vector<std::string> voters = {"rsi", "macd"};
  EXPECT_EQ(trade_metadata(1.09935, "auto", "rsi", "15m", 1.100975, voters),
            R"({"sl":1.09935,"source":"auto","strategy":"rsi","timeframe":"15m","tp":1.100975,)"
            R"("voting_strategies":["rsi","macd"]})");
  EXPECT_EQ(trade_metadata(std::numeric_limits<double>::quiet_NaN(), "replay", "rsi", "1m",
                           std::numeric_limits<double>::infinity(), std::span(voters).first(1)),
            R"({"sl":null,"source":"replay","strategy":"rsi","timeframe":"1m","tp":null,"voting_strategies":["rsi"]})");
}

// The pattern requires version digit 4 at the start of the third group and one of 8, 9, a or b at
// the start of the fourth.
TEST(TradeId, RandomVersionFourUuids) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::string a = new_trade_id().value();
  const std::string b = new_trade_id().value();
  // A random source that reports failure must give an error and no id, since an id built from
  // unfilled bytes could repeat.
  auto failed = new_trade_id([](std::span<unsigned char>) { return false; });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(), "IO error: random source failed: no trade id");
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_TRUE(std::regex_match(b, form)) << b;
  EXPECT_NE(a, b);
  EXPECT_EQ(gold_setup_label("S6"), "S6");
  // S4 and lower-case s1 are not among the labels known here and turn into "?". The gold test
  // further down sees the same mark in its log fields.
  EXPECT_EQ(gold_setup_label("S4"), "?");
  EXPECT_EQ(gold_setup_label("s1"), "?");
}

// Follows one entry from the signal to the order, the stored trade, the risk, the open position,
// the chart marker and the log. The stop is 6.5 pips below 1.1 and the target 9.75 pips above it,
// one and a half times as far.
TEST_F(EntryCycle, FallingSeriesBuysOneSizedAndRegisteredPosition) {
  ASSERT_TRUE(cycle().has_value());
  ASSERT_EQ(broker->orders.size(), 1u);
  const auto& order = broker->orders[0];
  EXPECT_EQ(order.action, SignalAction::Buy);
  EXPECT_EQ(order.volume, 1.0);
  EXPECT_NEAR(order.stop_loss, 1.09935, 1e-9);
  EXPECT_NEAR(order.take_profit, 1.100975, 1e-9);

  ASSERT_EQ(broker->inserted.size(), 1u);
  const OpenedTrade& t = broker->inserted[0];
  EXPECT_EQ(t.reason, "RSI 0.00 is below oversold level 30 (primary: rsi, confirmers: 0/0, Q:72, lot:1.00×)");
  // The expected text is built from the order's own doubles, because these are only close to
  // 1.09935 and 1.100975 and the metadata prints them in full.
  EXPECT_EQ(t.metadata, fmt::format(R"({{"sl":{},"source":"replay","strategy":"rsi","timeframe":"1m","tp":{},)"
                                    R"("voting_strategies":["rsi"]}})",
                                    core::json::number_text(order.stop_loss),
                                    core::json::number_text(order.take_profit)));
  EXPECT_EQ(t.bot_id, "EURUSD:rsi");
  EXPECT_EQ(t.ticket, 1001);
  EXPECT_EQ(t.entry_price, 1.1);

  // One lot over 6.5 pips at 10 per pip puts 65 at risk.
  EXPECT_NEAR(rt.risk->current_risk(), 65.0, 1e-9);
  ASSERT_EQ(rt.positions.positions.size(), 1u);
  EXPECT_EQ(rt.positions.positions[0].opened_at, at("2025-03-04T16:19:00Z"));
  EXPECT_EQ(rt.positions.positions[0].opened_cycle, 1u);
  ASSERT_EQ(broker->drawn.size(), 1u);
  ASSERT_EQ(broker->drawn[0].markers.size(), 1u);
  EXPECT_EQ(broker->drawn[0].markers[0].time, "2025.03.04 16:19:00");
  EXPECT_EQ(broker->drawn[0].markers[0].marker_type, "entry");

  auto generated = log.find("[REPLAY] signal generated");
  ASSERT_TRUE(generated);
  EXPECT_EQ(generated->field("confirmers"), "0/0");
  EXPECT_EQ(generated->field("quality"), "72");
  EXPECT_EQ(generated->field("lot_mult"), "1.00");
  EXPECT_EQ(generated->field("regime"), "unknown");
  auto sized = log.find("[REPLAY] SL/TP calculated");
  ASSERT_TRUE(sized);
  EXPECT_EQ(sized->field("atr"), "0.00100");
  EXPECT_EQ(sized->field("sl_dist_pips"), "6.5");
  // The distance lies just under 9.75, so one decimal gives 9.7 rather than 9.8.
  EXPECT_EQ(sized->field("tp_dist_pips"), "9.7");  // 9.7499999…
  auto opened = log.find("[REPLAY] new position opened");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->field("price"), "1.10000");
  EXPECT_EQ(opened->field("sl"), "1.09935");
  EXPECT_EQ(opened->field("action"), "buy");

  // The bot now holds its one position (the terminal lists it): the next
  // cycle stops at the limit.
  broker->terminal_tickets = {1001};
  ASSERT_TRUE(cycle().has_value());
  EXPECT_EQ(broker->orders.size(), 1u);
  // Either limit may be the one that stops the cycle, so the two messages are counted together and
  // exactly one must appear.
  EXPECT_EQ(log.count("global position limit or per-symbol limit reached, skipping") +
                log.count("position limit reached, waiting for existing trade to close via SL/TP"),
            1u);
}

TEST_F(EntryCycle, MarginRefusalSkipsTheNextSixEntries) {
  // The bridge reads the terminal's text; the cycle goes by the reason alone.
  for (std::string_view text : {"Order failed: margin", "anything"}) {
    // The fixture is prepared again for each text because the end of the pass replaces the broker
    // and the runtime.
    SetUp();
    // A log per pass keeps the count at one for each text instead of adding up.
    EventLog local;
    broker->order_error = CoreError::mt5(std::string(text)).with_reason(CoreError::Reason::NotEnoughMoney);
    ASSERT_TRUE(cycle().has_value());
    EXPECT_EQ(rt.skip_cycles, 6u) << text;
    EXPECT_EQ(local.count("insufficient margin — skipping trade"), 1u) << text;
    broker->order_error.reset();
    // The broker would accept orders again by now, yet the six cycles pass without sending one;
    // the seventh tries again.
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(cycle().has_value());
    EXPECT_EQ(broker->count("send_order"), 1u) << text;
    ASSERT_TRUE(cycle().has_value());
    EXPECT_EQ(broker->count("send_order"), 2u) << text;
    EXPECT_EQ(rt.skip_cycles, 0u) << text;
    broker = std::make_shared<FakeBroker>();
    rt = BotRuntime{};
  }
}

// The first text speaks of money but carries no reason, so it is an ordinary refusal and does not
// start a pause. That both texts get logged shows the second cycle did try to order.
TEST_F(EntryCycle, OtherRefusalsAreLoggedAndSkipNothing) {
  for (std::string_view text : {"Order failed: Not enough money", "Order failed: Requote (code: 10004)"}) {
    broker->order_error = CoreError::mt5(std::string(text));
    ASSERT_TRUE(cycle().has_value());
    EXPECT_EQ(rt.skip_cycles, 0u) << text;
  }
  const auto failed = log.find("order placement failed");
  ASSERT_TRUE(failed);
  // The search returns the first matching entry, so the error is that of the first text.
  EXPECT_EQ(failed->field("error"), "MT5 error: Order failed: Not enough money");
  EXPECT_EQ(log.count("order placement failed"), 2u);
  EXPECT_TRUE(rt.positions.positions.empty());
}

// An order the store did not accept must not stay open at the terminal, where nothing would track
// it. It is closed again, the store's error is returned, and neither risk, position nor marker is
// kept.
TEST_F(EntryCycle, UnrecordedOrderIsClosedAgainAndNothingRegistered) {
  broker->insert_error = CoreError::database("refused");
  auto result = cycle();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(), "Database error: refused");
  // Only the last three calls are compared, since the cycle asks the broker for other things
  // first.
  const std::vector<std::string> tail(broker->calls.end() - 3, broker->calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"send_order", "insert_trade", "close_position 1001"}));
  EXPECT_EQ(rt.risk->current_risk(), 0.0);
  EXPECT_TRUE(rt.positions.positions.empty());
  EXPECT_TRUE(rt.markers.empty());

  // Now the closing fails too, with the store still refusing. The position may be left open, so
  // the log entry is an error and names the ticket, 1002 for the second order.
  broker->close_error = CoreError::mt5("Close failed: Market closed");
  ASSERT_FALSE(cycle().has_value());
  auto unclosed = log.find("failed to close unrecorded order");
  ASSERT_TRUE(unclosed);
  EXPECT_EQ(unclosed->level, core::log::Level::Error);
  EXPECT_EQ(unclosed->field("ticket"), "1002");
  EXPECT_EQ(unclosed->field("error"), "MT5 error: Close failed: Market closed");
}

// The lot of 0.5 marks the size chosen before the gold rules: an order with that volume was not
// resized by them.
EntryCandidate gold_candidate(std::string setup, std::string tier) {
  EntryCandidate e;
  e.primary = StrategyType::Rsi;
  e.primary_name = "rsi";
  e.voters = {"rsi"};
  e.bar_minutes = 15;
  e.signal.action = SignalAction::Buy;
  e.signal.reason = "gold";
  e.signal.setup = std::move(setup);
  e.signal.tier = std::move(tier);
  e.pip = 0.1;
  e.pip_value = 10.0;
  e.stop_price = 2898.0;
  e.target_price = 2910.0;
  e.lot = 0.5;
  return e;
}

TEST_F(EntryCycle, GoldSignalsByTierAndSetup) {
  rt.config.symbol = "XAUUSD";
  std::vector<core::Candle> candles = falling_series();
  CycleValues values{"[REPLAY] ", true, at("2025-03-04T16:19:00Z"), 2900.0, 2901.0, 2899.0, candles, 1};

  EntryCandidate ab = gold_candidate("S1", "AB");
  // The same fake fills all five broker roles, so its counts cover calls made through any of them.
  ASSERT_TRUE(place_entry(rt, {broker, broker, broker, broker, broker}, values, ab).has_value());
  // Tier "AB" does not go through the gold rules: the account is not asked for, the lot stays at
  // 0.5 and no exit plan is made.
  EXPECT_EQ(broker->count("get_account"), 0u);
  ASSERT_EQ(broker->orders.size(), 1u);
  EXPECT_EQ(broker->orders[0].volume, 0.5);
  EXPECT_TRUE(rt.gold_tables.gold_plans.empty());

  EntryCandidate s4 = gold_candidate("S4", "A");
  ASSERT_TRUE(place_entry(rt, {broker, broker, broker, broker, broker}, values, s4).has_value());
  // Tier A is sized by the gold rules, for which the account is read once.
  EXPECT_EQ(broker->count("get_account"), 1u);
  auto approved = log.find("[REPLAY] gold_risk approved entry");
  auto rejected = log.find("[REPLAY] gold_risk rejected entry");
  // If the entry was not approved, the failure message gives the reason for the rejection.
  ASSERT_TRUE(approved) << (rejected ? rejected->field("reason") : "neither approved nor rejected");
  EXPECT_EQ(approved->field("setup"), "?");
  EXPECT_EQ(approved->field("tier"), "A");
  EXPECT_EQ(rt.gold_tables.gold_plans.size(), 1u);
  EXPECT_EQ(log.find("[REPLAY] gold exit plan registered")->field("setup"), "?");
  ASSERT_EQ(broker->orders.size(), 2u);
  // The ladder's lot and stop go out in place of the sized ones.
  EXPECT_EQ(fmt::format("{:.2f}", broker->orders[1].volume), approved->field("lot"));
  EXPECT_NE(broker->orders[1].volume, 0.5);
  EXPECT_EQ(approved->field("sl"), "2898.00");
}

TEST_F(EntryCycle, SecondS6EntryOfTheDayStopsBeforeTheAccount) {
  rt.config.symbol = "XAUUSD";
  std::vector<core::Candle> candles = falling_series();
  CycleValues values{"", false, at("2025-03-04T16:19:00Z"), 2900.0, 2901.0, 2899.0, candles, 1};
  // Cut down to the date, 01:00 and 16:19 fall on the same UTC day, so the day's S6 entry counts
  // as taken.
  rt.s6_last_entry_date = std::chrono::floor<std::chrono::days>(at("2025-03-04T01:00:00Z"));
  EntryCandidate s6 = gold_candidate("S6", "A");
  // Passing over the entry is a normal outcome, not an error, and it is decided before the broker
  // is asked for anything.
  ASSERT_TRUE(place_entry(rt, {broker, broker, broker, broker, broker}, values, s6).has_value());
  EXPECT_TRUE(broker->calls.empty());
  EXPECT_EQ(log.count("S6 daily cap reached — already took one S6 entry today"), 1u);
}

}  // namespace
}  // namespace qz::engine

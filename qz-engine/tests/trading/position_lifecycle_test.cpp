// The life of a tracked position after its entry, over an in-memory broker:
// reconciliation with the terminal's tickets, the exit rules in their order,
// the gold ladder, finalisation (trade row, risk, gold, rolling statistics,
// cooldown, chart), the close kept when its row cannot be written, and news
// protection.

#include "qz_engine/trading/position_lifecycle.hpp"

#include "fake_broker.hpp"
#include "utc_time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace qz::engine {
namespace {

using namespace std::chrono_literals;
using core::CoreError;
using core::SignalAction;
using core::Timeframe;
using test_support::at;
using test_support::EventLog;
using test_support::FakeBroker;

// Entry time of the tracked positions and the fixed clock of the risk tracker and the gold
// account. Tests state a position's age as an offset from it, so a cycle at kOpened + 47min sees a
// trade 47 minutes old.
const core::Timestamp kOpened = at("2025-03-04T10:00:00Z");

// As the bridge hands on the terminal's answer for a position it no longer has.
CoreError position_missing() {
  // The reason code sets this answer apart from a refused close. Tests that return it expect the
  // position to be finalised locally, while a plain mt5 error leaves the position tracked.
  return CoreError::mt5("No position found for ticket 7 / symbol EURUSD").with_reason(CoreError::Reason::PositionMissing);
}

// One bot with one broker behind every handle; the cycle is the bot's fifth.
struct Bot {
  // One fake stands behind each role, so its call list, recorded rows and drawn markers show what
  // the whole lifecycle did. It must be declared before handles, which copies this pointer during
  // initialisation.
  std::shared_ptr<FakeBroker> broker = std::make_shared<FakeBroker>();
  BotRuntime rt;
  BotHandles handles{broker, broker, broker, broker, broker};
  std::vector<core::Candle> candles;

  explicit Bot(std::string symbol = "EURUSD", Timeframe tf = Timeframe::M15) {
    rt.config.symbol = std::move(symbol);
    rt.config.timeframe = tf;
    rt.config.source = "replay";
    // Both trackers get a clock frozen at the entry time, so their results do not depend on when
    // the test runs. The gold account starts at 10000, the base of the equity figures below: a
    // partial worth 3.5 gives 10003.5.
    rt.risk = RiskTracker::create([] { return kOpened; });
    rt.gold = GoldRisk::create(10000.0, [] { return kOpened; });
    rt.marker_sink = broker;
    // eurusd_buy sets opened_cycle to 1, so with the bot at 5 its positions count as older and are
    // managed. A position whose opened_cycle equals this value is skipped.
    rt.cycle = 5;
  }

  // Tracked and registered as the entry path does it.
  OpenPosition& add(OpenPosition p) {
    // The risk has to be registered before the next line moves p away. The tracker gets
    // risk_added, the amount that must come back in full when the trade ends, wherever the stop
    // has moved by then.
    rt.risk->hold(HeldPosition{.trade_id = p.trade_id, .ticket = p.ticket, .symbol = p.symbol, .risk = p.risk_added});
    rt.positions.add(std::move(p));
    return rt.positions.positions.back();
  }

  // Returns null once the position has been finalised, which is how the tests tell a closed trade
  // from a kept one. Fetch it again after each manage or reconcile instead of holding the pointer,
  // since those calls can remove entries.
  OpenPosition* find(std::string_view id) { return find_position(rt.positions.positions, id); }

  // Builds the values of one cycle from a single candle. The current price is the candle's close,
  // and the default time lies one M15 bar after entry.
  CycleValues cycle(double high, double low, double close, core::Timestamp now = kOpened + 15min) {
    candles = {core::Candle{std::chrono::floor<std::chrono::seconds>(now), close, high, low, close, std::nullopt,
                            std::nullopt}};
    CycleValues c;
    // The prefix starts the cycle's own log lines, so tests look for "[REPLAY] position closed".
    // Broker warnings such as "failed to close position on broker" are looked up without it.
    c.prefix = "[REPLAY] ";
    c.replay = true;
    c.now = now;
    c.price = close;
    c.high = high;
    c.low = low;
    c.candles = candles;
    c.cycle = rt.cycle;
    return c;
  }

  // Runs the exit walk once and does not advance rt.cycle. Tests that play several cycles
  // increment the counter themselves between calls.
  core::Result<void> manage(double high, double low, double close, core::Timestamp now = kOpened + 15min) {
    return manage_open_positions(rt, handles, cycle(high, low, close, now));
  }

  // Takes a bare price because reconciliation looks at no candle: the price serves as exit price
  // and as the basis of the estimated result. The same fake is passed for both broker roles.
  core::Result<void> reconcile(double price, core::Timestamp now = kOpened + 15min) {
    return reconcile_positions(rt, *broker, *broker, price, now);
  }

  // Reads the tracker as of the entry time, also when the cycle under test ran later.
  RiskSnapshot risk() const { return rt.risk->snapshot(kOpened); }
};

// A buy of 0.1 EURUSD at 1.1000 with its stop at 1.0950 (risk 0.1 x 10 x 50).
OpenPosition eurusd_buy(std::string id = "T1") {
  // The stop lies 0.0050 from entry, and this distance is the risk unit R that the trailing and
  // timeout cases below are measured in. A take_profit of 0.0 means no target: otherwise the first
  // high would already close the buy.
  return OpenPosition{.ticket = 7,
                      .trade_id = std::move(id),
                      .symbol = "EURUSD",
                      .strategy = "rsi",
                      .entry_price = 1.1000,
                      .lot = 0.1,
                      .stop_loss = 1.0950,
                      .take_profit = 0.0,
                      .best_price = 1.1000,
                      .opened_at = kOpened,
                      .opened_cycle = 1,
                      .action = SignalAction::Buy,
                      .risk_added = 50.0};
}

// Pins the age at which a position is closed whatever its result. The limit follows the bar length
// in steps, with two details to keep when editing: H1 has 1440 of its own, while M35 and M55
// already share 2880 with H2 and longer bars.
TEST(MaxHold, ByBarLength) {
  struct Row {
    Timeframe tf;
    std::uint32_t minutes;
  };
  // Rows sit on both sides of the steps: 30 minutes for M1, 120 up to M5, 360 from M6 to M15, 720
  // for M20 and M30. The M15 value of 360 is the one the timeout cases below build on.
  const std::vector<Row> rows = {
      {Timeframe::M1, 30},    {Timeframe::M2, 120},   {Timeframe::M5, 120},   {Timeframe::M6, 360},
      {Timeframe::M7, 360},   {Timeframe::M10, 360},  {Timeframe::M15, 360},  {Timeframe::M20, 720},
      {Timeframe::M30, 720},  {Timeframe::M35, 2880}, {Timeframe::M55, 2880}, {Timeframe::H1, 1440},
      {Timeframe::H2, 2880},  {Timeframe::H24, 2880}, {Timeframe::D1, 2880},  {Timeframe::W1, 2880},
  };
  for (const Row& r : rows) EXPECT_EQ(max_hold_minutes(r.tf), r.minutes) << r.tf.name();
}

// One position, one candle: the reason it closes with (empty when it stays)
// and its stop afterwards.
TEST(ExitRules, FirstReasonInOrder) {
  struct Case {
    std::string_view name;
    SignalAction action;
    // best is the best price reached before this candle. The early_tp rows have a target 0.0100
    // above entry: a best of 1.1090 with a low of 1.1080 holds, a best of 1.1105 with the same low
    // closes. Their highs stay below 1.1100, so the plain target rule does not fire first.
    double stop, target, best;
    double high, low, close;
    // Two ages matter for smart_timeout. On M15 the limit is 360 minutes, and from 234 minutes, 65
    // % of it, a trade losing enough is closed early: a close of 1.0970 is a loss of 0.6 R and
    // closes, 1.0980 is 0.4 R and stays. At 233 minutes the same loss stays, and at 360 even a
    // profitable trade closes.
    std::chrono::minutes age;
    Timeframe tf;
    std::string_view reason;
    // Compared just for rows whose position stays, because a finalised position can no longer be
    // looked up. The stop on a closing candle is covered by the test after this one.
    double stop_after;
  };
  const auto buy = SignalAction::Buy;
  const auto sell = SignalAction::Sell;
  // In the trailing rows the best price 1.1060 is 0.0060 above entry, more than R = 0.0050, so the
  // stop moves to entry plus a tenth of R: 1.1005. A low of 1.1035, which is 0.0025 off the best,
  // then closes the trade, while 1.1036 does not. A best of 1.1040 is an excursion of 0.0040,
  // below R, and leaves the stop at 1.0950. The sell mirrors this: 1.1000 - 0.0005 = 1.0995.
  const std::vector<Case> cases = {
      {"stop and target on one candle", buy, 1.0950, 1.1050, 1.1000, 1.1060, 1.0940, 1.1000, 15min, Timeframe::M15,
       "stop_loss", 1.0950},
      {"target", buy, 1.0950, 1.1050, 1.1000, 1.1050, 1.0990, 1.1040, 15min, Timeframe::M15, "take_profit", 1.0950},
      {"sell stop", sell, 1.1050, 1.0900, 1.1000, 1.1050, 1.0990, 1.1000, 15min, Timeframe::M15, "stop_loss", 1.1050},
      {"sell target", sell, 1.1050, 1.0900, 1.1000, 1.0950, 1.0900, 1.0920, 15min, Timeframe::M15, "take_profit",
       1.1050},
      {"trail and retrace", buy, 1.0950, 0.0, 1.1060, 1.1040, 1.1035, 1.1040, 15min, Timeframe::M15,
       "trailing_stop", 1.1005},
      {"trail, no retrace", buy, 1.0950, 0.0, 1.1060, 1.1040, 1.1036, 1.1040, 15min, Timeframe::M15, "", 1.1005},
      {"excursion below R", buy, 1.0950, 0.0, 1.1040, 1.1040, 1.1000, 1.1010, 15min, Timeframe::M15, "", 1.0950},
      {"sell trails", sell, 1.1050, 0.0, 1.0940, 1.0990, 1.0960, 1.0980, 15min, Timeframe::M15, "trailing_stop",
       1.0995},
      {"stop moves on a stop-loss candle", buy, 1.0950, 0.0, 1.1060, 1.1040, 1.0940, 1.1000, 15min,
       Timeframe::M15, "stop_loss", 1.1005},
      {"early tp holds", buy, 0.0, 1.1100, 1.1090, 1.1085, 1.1080, 1.1082, 15min, Timeframe::M15, "", 0.0},
      {"early tp", buy, 0.0, 1.1100, 1.1105, 1.1090, 1.1080, 1.1085, 15min, Timeframe::M15, "early_tp", 0.0},
      {"timeout, losing enough", buy, 1.0950, 0.0, 1.1000, 1.0980, 1.0960, 1.0970, 234min, Timeframe::M15,
       "smart_timeout", 1.0950},
      {"timeout, not losing enough", buy, 1.0950, 0.0, 1.1000, 1.0990, 1.0960, 1.0980, 234min, Timeframe::M15, "",
       1.0950},
      {"timeout, too young", buy, 1.0950, 0.0, 1.1000, 1.0980, 1.0960, 1.0970, 233min, Timeframe::M15, "", 1.0950},
      {"timeout at max hold", buy, 1.0950, 0.0, 1.1000, 1.1020, 1.1000, 1.1010, 360min, Timeframe::M15,
       "smart_timeout", 1.0950},
      {"1h before max hold", buy, 1.0950, 0.0, 1.1000, 1.1020, 1.1000, 1.1010, 1439min, Timeframe::H1, "", 1.0950},
      {"1h max hold", buy, 1.0950, 0.0, 1.1000, 1.1020, 1.1000, 1.1010, 1440min, Timeframe::H1, "smart_timeout",
       1.0950},
      {"55m max hold", buy, 1.0950, 0.0, 1.1000, 1.1020, 1.1000, 1.1010, 2880min, Timeframe::M55, "smart_timeout",
       1.0950},
      {"2h before max hold", buy, 1.0950, 0.0, 1.1000, 1.1020, 1.1000, 1.1010, 2879min, Timeframe::H2, "", 1.0950},
  };
  for (const Case& c : cases) {
    // Each case gets a new bot, so no cooldown, risk or recorded row carries over from the case
    // before.
    Bot bot("EURUSD", c.tf);
    OpenPosition p = eurusd_buy();
    p.action = c.action;
    p.stop_loss = c.stop;
    p.take_profit = c.target;
    p.best_price = c.best;
    // p is copied in after its fields are set, since the tracked entry and the registered risk are
    // both taken from it here.
    bot.add(p);
    ASSERT_TRUE(bot.manage(c.high, c.low, c.close, kOpened + c.age).has_value()) << c.name;
    // A closed position leaves exactly one row with its reason. No row means no rule fired, which
    // the table writes as an empty reason.
    const std::string reason = bot.broker->recorded.empty() ? "" : bot.broker->recorded[0].reason;
    EXPECT_EQ(reason, c.reason) << c.name;
    if (c.reason.empty()) {
      ASSERT_NE(bot.find("T1"), nullptr) << c.name;
      EXPECT_NEAR(bot.find("T1")->stop_loss, c.stop_after, 1e-12) << c.name;
      // The fake logs the ticket with the call, so this also proves that a held position was never
      // sent to the broker.
      EXPECT_EQ(bot.broker->count("close_position 7"), 0u) << c.name;
    } else {
      EXPECT_EQ(bot.find("T1"), nullptr) << c.name;
      EXPECT_EQ(bot.broker->count("close_position 7"), 1u) << c.name;
    }
  }
}

// The low 1.0940 triggers the stop loss while the best price 1.1060 also entitles the trade to a
// trailed stop. The stop must move even though the same candle asks for a close, so that a refused
// close leaves the better stop behind.
TEST(ExitRules, TrailingStopMovesOnTheClosingCandleToo) {
  Bot bot;
  OpenPosition p = eurusd_buy();
  p.best_price = 1.1060;
  p.ticket.reset();  // broker calls then use ticket 0
  bot.add(p);
  // The refusal keeps the position tracked. Without it the trade would be finalised and its moved
  // stop could not be read.
  bot.broker->close_error = CoreError::mt5("Market closed");
  ASSERT_TRUE(bot.manage(1.1040, 1.0940, 1.1000).has_value());
  ASSERT_NE(bot.find("T1"), nullptr);
  EXPECT_NEAR(bot.find("T1")->stop_loss, 1.1005, 1e-12);
  EXPECT_EQ(bot.broker->count("close_position 0"), 1u);
}

// A buy follows the highest high and a sell the lowest low, and neither goes back on a weaker
// candle. The stops are set far away, at 1.1100 and 1.0900, so that no exit rule removes a
// position before its best price is read.
TEST(ExitRules, BestPriceFollowsTheNewestCandle) {
  Bot bot;
  OpenPosition sell = eurusd_buy("S");
  sell.action = SignalAction::Sell;
  sell.stop_loss = 1.1100;
  sell.best_price = 0.0;  // none yet: the newest low
  bot.add(sell);
  OpenPosition buy = eurusd_buy("B");
  buy.stop_loss = 1.0900;
  bot.add(buy);
  ASSERT_TRUE(bot.manage(1.1012, 1.0992, 1.1000).has_value());
  EXPECT_EQ(bot.find("S")->best_price, 1.0992);
  EXPECT_EQ(bot.find("B")->best_price, 1.1012);
  // The second candle has a lower high and a higher low than the first, so both best prices must
  // stay where they are.
  ASSERT_TRUE(bot.manage(1.1008, 1.0995, 1.1000).has_value());
  EXPECT_EQ(bot.find("S")->best_price, 1.0992);
  EXPECT_EQ(bot.find("B")->best_price, 1.1012);
}

// The candle's low of 1.0900 is well past the stop at 1.0950, yet nothing happens in the entry
// cycle: no close, no new best price from the high of 1.1100 and no call to the broker.
TEST(ExitRules, APositionOpenedThisCycleIsNotManaged) {
  Bot bot;
  OpenPosition p = eurusd_buy();
  p.opened_cycle = bot.rt.cycle;
  bot.add(p);
  ASSERT_TRUE(bot.manage(1.1100, 1.0900, 1.0950).has_value());
  ASSERT_NE(bot.find("T1"), nullptr);
  EXPECT_EQ(bot.find("T1")->best_price, 1.1000);
  EXPECT_TRUE(bot.broker->calls.empty());
}

// Follows one winning trade through each place that books it. The result of 28.0 is the broker's
// own figure and must appear unchanged in the row, the session total, the rolling history, the
// marker and the log.
TEST(Finalise, BooksEverythingAndReleasesTheRiskThatWasAdded) {
  EventLog log;
  Bot bot;
  OpenPosition p = eurusd_buy();
  p.best_price = 1.1060;
  bot.add(p);
  bot.broker->close_pnl = 28.0;
  // Trails to 1.1005 (a tenth of the risk left by the stop), then closes on
  // the retrace: the whole 50 added at entry goes back.
  ASSERT_TRUE(bot.manage(1.1040, 1.1025, 1.1028, kOpened + 47min).has_value());

  ASSERT_EQ(bot.broker->recorded.size(), 1u);
  const auto& row = bot.broker->recorded[0];
  EXPECT_EQ(row.trade_id, "T1");
  EXPECT_EQ(row.reason, "trailing_stop");
  // The exit price is the candle's close, not the trailed stop of 1.1005.
  EXPECT_EQ(row.exit_price, 1.1028);
  EXPECT_EQ(row.pnl, 28.0);
  // The percentage is taken on the notional value at entry: 100000 units x 1.1 x 0.1 lot = 11000,
  // so 28 gives about 0.2545 %.
  EXPECT_NEAR(row.pnl_pct, 28.0 / (100000 * 1.1 * 0.1) * 100, 1e-12);

  // The full 50 has to be released. Recomputing it from the trailed stop would free a different
  // amount and leave the tracker holding risk for a trade that is gone.
  const RiskSnapshot risk = bot.risk();
  EXPECT_EQ(risk.current_risk, 0.0);
  EXPECT_EQ(risk.total_open_positions, 0u);
  EXPECT_EQ(risk.session_pnl, 28.0);
  EXPECT_TRUE(bot.rt.risk->can_open_position("EURUSD", kOpened + 47min));  // a win starts no cooldown
  EXPECT_TRUE(bot.rt.positions.positions.empty());
  EXPECT_EQ(bot.rt.rolling.total, 1u);
  EXPECT_EQ(bot.rt.rolling.history, std::deque<double>{28.0});
  EXPECT_EQ(bot.rt.gold->state().equity, 10000.0);  // not gold

  ASSERT_EQ(bot.broker->drawn.size(), 1u);
  const TradeMarkers& drawn = bot.broker->drawn[0];
  EXPECT_EQ(drawn.symbol, "EURUSD");
  ASSERT_EQ(drawn.markers.size(), 1u);
  // The marker time is the cycle's time, 47 minutes after entry. The stop and target stay empty on
  // an exit marker, while the profit and the reason are filled.
  EXPECT_EQ(drawn.markers[0], (TradeMarker{.trade_id = "T1",
                                           .marker_type = "exit",
                                           .action = "buy",
                                           .price = 1.1028,
                                           .time = "2025.03.04 10:47:00",
                                           .stop_loss = std::nullopt,
                                           .take_profit = std::nullopt,
                                           .profit = 28.0,
                                           .reason = "trailing_stop",
                                           .strategy = "rsi",
                                           .lot_size = 0.1}));
  EXPECT_EQ(drawn.connectors, (std::vector<TradeConnector>{{"T1", "2025.03.04 10:00:00", 1.1, "2025.03.04 10:47:00",
                                                            1.1028, true}}));

  auto closed = log.find("[REPLAY] position closed");
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->field("symbol"), "EURUSD");
  EXPECT_EQ(closed->field("reason"), "trailing_stop");
  EXPECT_EQ(closed->field("age_min"), "47");
  EXPECT_EQ(closed->field("best_price"), "1.10600");
  EXPECT_EQ(closed->field("pl"), "28.00");
  // The statistics line is tied to each tenth result, and this is the first.
  EXPECT_EQ(log.count("[REPLAY] 📊 rolling stats"), 0u);
}

// The low equals the stop at 1.0950, which is enough to trigger it. The loss blocks new entries on
// the symbol at the moment of the close, 15 minutes after entry, and 3 minutes later the symbol is
// open again.
TEST(Finalise, ALossStartsTheCooldownAndCountsTheStop) {
  Bot bot;
  bot.add(eurusd_buy());
  bot.broker->close_pnl = -50.0;
  ASSERT_TRUE(bot.manage(1.1000, 1.0950, 1.0950).has_value());
  EXPECT_EQ(bot.broker->recorded.at(0).reason, "stop_loss");
  EXPECT_FALSE(bot.rt.risk->can_open_position("EURUSD", kOpened + 15min));
  EXPECT_TRUE(bot.rt.risk->can_open_position("EURUSD", kOpened + 18min));
  EXPECT_EQ(bot.rt.rolling.stop_losses, 1u);
  EXPECT_EQ(bot.risk().consecutive_losses, 1u);
}

// When the terminal has no such position there is no broker result to book, so one is estimated
// from the candle's close: 1.0945 - 1.1000 is -55 pips, times 0.1 lot x 10 per pip = -55.00. The
// rule that asked for the close still gives the reason.
TEST(Finalise, TheTerminalNoLongerHavingThePositionGivesTheSyntheticResult) {
  EventLog log;
  Bot bot;
  bot.add(eurusd_buy());
  bot.broker->close_error = position_missing();
  ASSERT_TRUE(bot.manage(1.1000, 1.0940, 1.0945).has_value());
  auto missing = log.find("broker reports position already closed, finalising locally");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->field("trade_id"), "T1");
  EXPECT_EQ(missing->field("ticket"), "7");
  EXPECT_EQ(missing->field("synth_pnl"), "-55.00");
  ASSERT_EQ(bot.broker->recorded.size(), 1u);
  EXPECT_NEAR(bot.broker->recorded[0].pnl, -55.0, 1e-9);
  EXPECT_EQ(bot.broker->recorded[0].reason, "stop_loss");
  EXPECT_TRUE(bot.rt.positions.positions.empty());
  EXPECT_TRUE(log.find("[REPLAY] position closed").has_value());
}

// A refusal is not an error of the cycle: manage succeeds, and position and risk stay as they were
// with no row written. The exit rules run again next cycle, which is what closes the trade once
// the broker accepts.
TEST(Finalise, ARefusedCloseKeepsThePositionForTheNextCycle) {
  EventLog log;
  Bot bot;
  bot.add(eurusd_buy());
  bot.broker->close_error = CoreError::mt5("Trade context busy");
  ASSERT_TRUE(bot.manage(1.1000, 1.0940, 1.0945).has_value());
  auto failed = log.find("failed to close position on broker");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->field("error"), "MT5 error: Trade context busy");
  EXPECT_EQ(failed->field("ticket"), "7");
  EXPECT_EQ(bot.rt.positions.positions.size(), 1u);
  EXPECT_EQ(bot.broker->count("record_trade"), 0u);
  EXPECT_EQ(bot.risk().current_risk, 50.0);

  bot.broker->close_error.reset();
  ++bot.rt.cycle;
  ASSERT_TRUE(bot.manage(1.1000, 1.0940, 1.0945).has_value());
  EXPECT_TRUE(bot.rt.positions.positions.empty());
}

// Once the broker has closed a trade, its result exists just once and must survive a failing
// store. It is kept on the position in broker_close, and later attempts write that result instead
// of asking the broker again or pricing the trade anew.
TEST(Finalise, ACloseWhoseRowFailsIsKeptAndWrittenLaterUnchanged) {
  EventLog log;
  Bot bot;
  bot.add(eurusd_buy());
  bot.broker->close_pnl = -49.0;
  // Errors are used up one per attempt to write a row, so the first two attempts fail and the
  // third succeeds.
  bot.broker->record_errors = {CoreError::database("disk I/O error"), CoreError::database("disk I/O error")};
  auto first = bot.manage(1.1000, 1.0940, 1.0951);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().to_string(), "Database error: disk I/O error");
  const OpenPosition* kept = bot.find("T1");
  ASSERT_NE(kept, nullptr);
  // The whole outcome is frozen at the time of the close: rule, price, broker result, percentage
  // and time. The percentage is -49 of a notional 11000, about -0.445 %.
  const PositionClose expected{CloseKind::ExitRule, "stop_loss", 1.0951, -49.0, -49.0 / (100000 * 1.1 * 0.1) * 100,
                               "2025.03.04 10:15:00"};
  EXPECT_EQ(kept->broker_close, expected);
  // Risk and position count are released after the row is written, not when the broker closes.
  // Until then the tracker must keep counting the trade, or the later release would happen twice.
  EXPECT_EQ(bot.risk().current_risk, 50.0);
  EXPECT_EQ(bot.risk().total_open_positions, 1u);
  EXPECT_TRUE(bot.broker->drawn.empty());

  // Another failure in the walk keeps it again; then the store takes it.
  ++bot.rt.cycle;
  // Ticket 7 is still listed, so reconciliation leaves the position to the exit walk and does not
  // use up the second store error.
  bot.broker->terminal_tickets = {7};
  // This price and the following candles lie far from 1.0951. If anything were recalculated on a
  // retry, the row checked below would show it.
  ASSERT_TRUE(bot.reconcile(1.2000).has_value());
  ASSERT_FALSE(bot.manage(1.2100, 1.1900, 1.2000, kOpened + 30min).has_value());
  ++bot.rt.cycle;
  ASSERT_TRUE(bot.manage(1.2100, 1.1900, 1.2000, kOpened + 45min).has_value());

  // One close in three cycles: the retries must not send a second order for a position the broker
  // has already closed.
  EXPECT_EQ(bot.broker->count("close_position 7"), 1u);
  ASSERT_EQ(bot.broker->recorded.size(), 1u);
  EXPECT_EQ(bot.broker->recorded[0].reason, "stop_loss");
  EXPECT_EQ(bot.broker->recorded[0].exit_price, 1.0951);
  EXPECT_EQ(bot.broker->recorded[0].pnl, -49.0);
  EXPECT_EQ(bot.risk().current_risk, 0.0);
  EXPECT_EQ(bot.risk().total_open_positions, 0u);
  EXPECT_EQ(bot.risk().session_pnl, -49.0);
  EXPECT_EQ(bot.rt.rolling.stop_losses, 1u);
  ASSERT_EQ(bot.broker->drawn.size(), 1u);
  // The marker carries the time of the close, 10:15, although the row was written at 10:45.
  EXPECT_EQ(bot.broker->drawn[0].markers.at(0).time, "2025.03.04 10:15:00");
  EXPECT_EQ(bot.broker->drawn[0].markers.at(0).price, 1.0951);
  EXPECT_EQ(log.count("[REPLAY] position closed"), 1u);
}

// After the failed write the ticket is gone from the terminal, so the position looks like an
// orphan. The kept close has to win over an estimate, which at 1.0900 would be -100 pips x 0.1 x
// 10 = -100 in place of the real 60.
TEST(Finalise, AKeptCloseIsFinishedByReconciliationWithoutASyntheticResult) {
  EventLog log;
  Bot bot;
  OpenPosition p = eurusd_buy();
  p.take_profit = 1.1050;
  bot.add(p);
  bot.broker->close_pnl = 60.0;
  bot.broker->record_errors = {CoreError::database("database is locked")};
  ASSERT_FALSE(bot.manage(1.1062, 1.1040, 1.1060).has_value());
  ++bot.rt.cycle;
  ASSERT_TRUE(bot.reconcile(1.0900).has_value());  // the terminal lists no ticket
  ASSERT_EQ(bot.broker->recorded.size(), 1u);
  // The reason stays take_profit and does not become reconciled_orphan, because the close was
  // already decided by an exit rule.
  EXPECT_EQ(bot.broker->recorded[0].reason, "take_profit");
  EXPECT_EQ(bot.broker->recorded[0].exit_price, 1.1060);
  EXPECT_EQ(bot.broker->recorded[0].pnl, 60.0);
  EXPECT_EQ(log.count("reconcile: broker has no record of this ticket, finalising local"), 0u);
  EXPECT_TRUE(bot.rt.positions.positions.empty());
  EXPECT_EQ(bot.broker->count("close_position 7"), 1u);
}

// If the store says the row is already closed, retrying can never succeed, so this answer ends the
// trade locally with a warning. Risk, cooldown and chart are handled as in a normal close.
TEST(Finalise, ARowClosedElsewhereIsFinalisedLocally) {
  EventLog log;
  Bot bot;
  bot.add(eurusd_buy());
  bot.broker->close_pnl = -50.0;
  bot.broker->record_errors = {
      CoreError::database("Trade already closed: T1").with_reason(CoreError::Reason::TradeAlreadyClosed)};
  ASSERT_TRUE(bot.manage(1.1000, 1.0940, 1.0950).has_value());
  auto warned = log.find("trade already closed in store, finalising locally");
  ASSERT_TRUE(warned);
  EXPECT_EQ(warned->level, core::log::Level::Warn);
  EXPECT_EQ(warned->field("trade_id"), "T1");
  EXPECT_TRUE(bot.rt.positions.positions.empty());
  EXPECT_EQ(bot.risk().current_risk, 0.0);
  EXPECT_EQ(bot.risk().total_open_positions, 0u);
  EXPECT_FALSE(bot.rt.risk->can_open_position("EURUSD", kOpened + 15min));
  EXPECT_EQ(bot.broker->drawn.size(), 1u);

  // The same words without the reason are an error like any other.
  Bot other;
  other.add(eurusd_buy());
  other.broker->record_errors = {CoreError::database("Trade not found: T1")};
  auto failed = other.manage(1.1000, 1.0940, 1.0950);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(), "Database error: Trade not found: T1");
  EXPECT_EQ(other.rt.positions.positions.size(), 1u);
}

// The line is written when the total reaches a multiple of ten through an exit rule. Nine results
// are recorded by hand and the stopped trade of -50 is the tenth.
TEST(RollingStatsLine, EveryTenthResultOfAnExitRule) {
  EventLog log;
  Bot bot;
  // The 0.0 counts towards the total but is neither a win nor a loss in the ratio. That leaves 5
  // wins out of 10 results, a rate of 50 %, and 4 losses once -10 and -50 have joined -5 and -15.
  for (double x : {10.0, -5.0, 20.0, -15.0, 0.0, 5.0, 5.0, 5.0}) bot.rt.rolling.record("take_profit", x);
  bot.rt.rolling.record("stop_loss", -10.0);
  bot.add(eurusd_buy());
  bot.broker->close_pnl = -50.0;
  ASSERT_TRUE(bot.manage(1.1000, 1.0940, 1.0950).has_value());
  auto stats = log.find("[REPLAY] 📊 rolling stats");
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->field("symbol"), "EURUSD");
  EXPECT_EQ(stats->field("total_trades"), "10");
  EXPECT_EQ(stats->field("rolling_wr"), "50.0%");
  EXPECT_EQ(stats->field("rolling_rr"), "0.45");  // mean win 45 / 5 over mean loss 80 / 4
  EXPECT_EQ(stats->field("rolling_pnl"), "$-35.00");
  // The share depends on the recorded reason, not on the sign of the result: two of the ten carry
  // stop_loss, although four of them lost money.
  EXPECT_EQ(stats->field("sl_pct"), "20%");

  // An orphan as the twentieth result logs no line.
  for (int i = 0; i < 9; ++i) bot.rt.rolling.record("take_profit", 1.0);
  // The fake lists no tickets here, so reconciliation treats T2 as an orphan and books result
  // number twenty.
  bot.add(eurusd_buy("T2"));
  ASSERT_TRUE(bot.reconcile(1.1000).has_value());
  EXPECT_EQ(bot.rt.rolling.total, 20u);
  EXPECT_EQ(log.count("[REPLAY] 📊 rolling stats"), 1u);
}

TEST(Reconcile, NothingTrackedAsksNothing) {
  Bot bot;
  ASSERT_TRUE(bot.reconcile(1.1).has_value());
  EXPECT_TRUE(bot.broker->calls.empty());
}

// Three positions cover the three outcomes: T1 has a ticket the terminal does not list and is
// finalised, T2 is listed and stays, T3 has no ticket and cannot be looked up, so it stays too.
TEST(Reconcile, AnOrphanIsFinalisedWithItsSyntheticResult) {
  EventLog log;
  Bot bot;
  bot.add(eurusd_buy("T1"));
  OpenPosition listed = eurusd_buy("T2");
  listed.ticket = 8;
  bot.add(listed);
  OpenPosition ticketless = eurusd_buy("T3");
  ticketless.ticket.reset();
  bot.add(ticketless);
  bot.broker->terminal_tickets = {8};

  ASSERT_TRUE(bot.reconcile(1.10100).has_value());
  auto line = log.find("reconcile: broker has no record of this ticket, finalising local");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->field("symbol"), "EURUSD");
  EXPECT_EQ(line->field("trade_id"), "T1");
  EXPECT_EQ(line->field("ticket"), "7");
  // 1.1010 is 10 pips above entry, and 10 x 0.1 lot x 10 per pip gives 10.00. On the notional
  // 11000 that is the 0.0909 % checked below.
  EXPECT_EQ(line->field("synth_pnl"), "10.00");
  ASSERT_EQ(bot.broker->recorded.size(), 1u);
  const auto& row = bot.broker->recorded[0];
  EXPECT_EQ(row.reason, "reconciled_orphan");
  EXPECT_EQ(row.exit_price, 1.10100);
  EXPECT_NEAR(row.pnl, 10.0, 1e-9);
  EXPECT_NEAR(row.pnl_pct, 0.0909090909, 1e-9);
  EXPECT_EQ(bot.rt.positions.trade_ids(), (std::vector<std::string>{"T2", "T3"}));
  // Three positions with 50 each were held, and the orphan hands back its own 50.
  EXPECT_EQ(bot.risk().current_risk, 100.0);
  EXPECT_EQ(bot.risk().total_open_positions, 2u);
  EXPECT_TRUE(bot.rt.risk->can_open_position("EURUSD", kOpened + 15min));
  EXPECT_EQ(bot.rt.rolling.total, 1u);
  EXPECT_EQ(bot.rt.rolling.wins, 1u);
  // An orphan counts in the total and among the wins, but in none of the counters by exit reason,
  // since no exit rule closed it. It also draws no marker and logs no "position closed" line.
  EXPECT_EQ(bot.rt.rolling.take_profits + bot.rt.rolling.stop_losses + bot.rt.rolling.timeouts, 0u);
  EXPECT_TRUE(bot.broker->drawn.empty());
  EXPECT_FALSE(log.find("[REPLAY] position closed"));

  // Listing nothing at all still leaves the ticketless one.
  bot.broker->terminal_tickets.clear();
  ASSERT_TRUE(bot.reconcile(1.10100).has_value());
  EXPECT_EQ(bot.rt.positions.trade_ids(), (std::vector<std::string>{"T3"}));
}

// For a sell the sign is reversed: a price 10 pips above entry costs 10. The estimated loss starts
// the cooldown just as a loss reported by the broker does.
TEST(Reconcile, ALosingSellStartsTheCooldown) {
  Bot bot;
  OpenPosition sell = eurusd_buy();
  sell.action = SignalAction::Sell;
  sell.stop_loss = 1.1050;
  bot.add(sell);
  ASSERT_TRUE(bot.reconcile(1.1010).has_value());
  EXPECT_NEAR(bot.broker->recorded.at(0).pnl, -10.0, 1e-9);
  EXPECT_FALSE(bot.rt.risk->can_open_position("EURUSD", kOpened + 15min));
}

// Gold is priced at 100 per lot and unit of price, so (1995 - 2000) x 100 x 0.1 = -50 and the
// equity falls to 9950. Both spellings of the symbol must reach the gold account.
TEST(Reconcile, AGoldOrphanUpdatesTheGoldRiskAndDropsItsLadder) {
  for (std::string_view symbol : {"XAUUSD", "xauusd"}) {
    Bot bot{std::string(symbol)};
    OpenPosition p = eurusd_buy();
    p.symbol = symbol;
    p.entry_price = 2000.0;
    p.stop_loss = 1990.0;
    p.lot = 0.1;
    bot.add(p);
    // Adding the position does not touch the gold account. Without this call the open count would
    // be 0 from the start and the check below would prove nothing.
    bot.rt.gold->register_open();
    bot.rt.gold_tables.register_entry("T1", GoldExitPlan({2010.0}, true, 2000.0, 1990.0), 2000.0);
    ASSERT_TRUE(bot.reconcile(1995.0).has_value()) << symbol;
    EXPECT_NEAR(bot.broker->recorded.at(0).pnl, -50.0, 1e-9) << symbol;
    const GoldRiskState gold = bot.rt.gold->state();
    EXPECT_NEAR(gold.equity, 9950.0, 1e-9) << symbol;
    EXPECT_EQ(gold.open_gold, 0u) << symbol;
    // Plan, extreme and ladder state share the trade id and have to go together, or entries of
    // finished trades would pile up in the tables.
    EXPECT_TRUE(bot.rt.gold_tables.gold_plans.empty()) << symbol;
    EXPECT_TRUE(bot.rt.gold_tables.gold_extremes.empty()) << symbol;
    EXPECT_TRUE(bot.rt.gold_tables.gold_ladder_states.empty()) << symbol;
  }
  Bot fx;
  fx.add(eurusd_buy());
  // The plan belongs to another trade id. Finalising a EURUSD orphan must leave it in place and
  // must not change the gold equity.
  fx.rt.gold_tables.register_entry("other", GoldExitPlan({2010.0}, true, 2000.0, 1990.0), 2000.0);
  ASSERT_TRUE(fx.reconcile(1.0990).has_value());
  EXPECT_EQ(fx.rt.gold->state().equity, 10000.0);
  EXPECT_EQ(fx.rt.gold_tables.gold_plans.size(), 1u);
}

// A failed ticket list says nothing about which positions exist, so the pass ends quietly and
// keeps them all. Taking it for an empty list would finalise every tracked trade that has a
// ticket.
TEST(Reconcile, FailuresOfThePositionListAndOfTheRow) {
  EventLog log;
  Bot bot;
  bot.add(eurusd_buy("T1"));
  bot.add(eurusd_buy("T2"));
  bot.broker->positions_error = CoreError::mt5("Terminal busy");
  ASSERT_TRUE(bot.reconcile(1.1).has_value());
  EXPECT_EQ(bot.rt.positions.positions.size(), 2u);
  EXPECT_TRUE(log.events().empty());

  bot.broker->positions_error.reset();
  // A single error is queued, yet both positions remain: the pass stops at the first row that
  // fails and does not go on to T2.
  bot.broker->record_errors = {CoreError::database("disk full")};
  auto failed = bot.reconcile(1.1);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(), "Database error: disk full");
  EXPECT_EQ(bot.rt.positions.trade_ids(), (std::vector<std::string>{"T1", "T2"}));
  EXPECT_FALSE(bot.rt.positions.positions[0].broker_close);  // an estimate is made afresh next time
  ASSERT_TRUE(bot.reconcile(1.1).has_value());
  EXPECT_TRUE(bot.rt.positions.positions.empty());
  // One line comes from the failed attempt on T1 and two from the pass that finalises both.
  EXPECT_EQ(log.count("reconcile: broker has no record of this ticket, finalising local"), 3u);
}

// A gold buy of `lot` at 2000 with its stop at 1990 and a three-target plan.
Bot gold_bot(double lot, bool with_plan = true) {
  // The risk unit is 10, so the targets at 2010, 2020 and 2050 lie 1, 2 and 5 units above entry.
  // Ladder stops are derived from the same unit. Moving the bot out of here is fine because its
  // handles share ownership of the broker.
  Bot bot("XAUUSD", Timeframe::M15);
  OpenPosition p = eurusd_buy();
  p.symbol = "XAUUSD";
  p.entry_price = 2000.0;
  p.stop_loss = 1990.0;
  p.best_price = 2000.0;
  p.lot = lot;
  // Gold moves 100 per lot and unit of price, and the stop is 10 away: a lot of 0.05 risks 50.
  p.risk_added = 100.0 * lot * 10.0;
  bot.add(p);
  bot.rt.gold->register_open();
  // Without a plan the position falls under the plain exit rules, which a later test uses for
  // comparison.
  if (with_plan) {
    bot.rt.gold_tables.register_entry("T1", GoldExitPlan({2010.0, 2020.0, 2050.0}, true, 2000.0, 1990.0), 2000.0);
  }
  return bot;
}

TEST(GoldLadder, PartialCloseLots) {
  struct Row {
    double fraction, lot, close;
  };
  // The share is cut down to whole hundredths, raised to at least 0.01 and limited to the lot
  // itself. 0.33 x 0.05 = 0.0165 gives 0.01, 0.33 x 0.02 = 0.0066 is raised to 0.01, and a lot of
  // 0.005 cannot give more than 0.005.
  const std::vector<Row> rows = {
      {0.33, 0.05, 0.01}, {0.33, 0.02, 0.01}, {0.33, 1.00, 0.33},
      {0.33, 0.67, 0.22}, {0.33, 0.005, 0.005}, {0.34, 0.0, 0.0},
  };
  for (const Row& r : rows) {
    EXPECT_NEAR(gold_close_lots(r.fraction, r.lot), r.close, 1e-12) << r.fraction << " of " << r.lot;
  }
}

// A high at TP1 closes about a third and moves the stop to 2000.5, a twentieth of the risk unit
// above entry. The trade is still open afterwards: the gold account and the rolling statistics
// book the piece at once, but no trade row is written and the whole risk stays registered.
TEST(GoldLadder, PartialClosesThroughTheBroker) {
  struct Row {
    double lot, closed, left;
  };
  for (const Row& r : std::vector<Row>{{0.05, 0.01, 0.04}, {0.02, 0.01, 0.01}, {1.00, 0.33, 0.67}}) {
    EventLog log;
    Bot bot = gold_bot(r.lot);
    bot.broker->partial_pnl = 3.5;
    // The lot left on the position comes from the broker's answer, so the fake has to report a
    // matching remainder.
    bot.broker->partial_remaining = {r.left};
    ASSERT_TRUE(bot.manage(2010.0, 2004.0, 2008.0).has_value());
    ASSERT_EQ(bot.broker->partial_volumes.size(), 1u) << r.lot;
    EXPECT_NEAR(bot.broker->partial_volumes[0], r.closed, 1e-12) << r.lot;
    const OpenPosition* p = bot.find("T1");
    ASSERT_NE(p, nullptr);
    EXPECT_NEAR(p->lot, r.left, 1e-12) << r.lot;
    EXPECT_EQ(p->stop_loss, 2000.5);
    // The new stop is sent to the broker as well as stored on the position, and both must agree.
    EXPECT_EQ(bot.broker->modified_stops, std::vector<double>{2000.5});
    EXPECT_EQ(bot.rt.gold->state().equity, 10003.5);
    EXPECT_EQ(bot.rt.rolling.total, 1u);
    EXPECT_EQ(bot.rt.gold_tables.gold_ladder_states.at("T1").tp1_hit, true);
    EXPECT_EQ(bot.rt.gold_tables.gold_extremes.at("T1"), 2010.0);
    EXPECT_EQ(bot.broker->count("record_trade"), 0u);
    EXPECT_EQ(bot.risk().current_risk, 100.0 * r.lot * 10.0);
    auto line = log.find("[REPLAY] gold ladder partial close");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->field("partial_pnl"), "3.50");
    EXPECT_EQ(line->field("new_sl"), "2000.50");
  }

  // A second partial at TP2 takes a third of what is left.
  Bot bot = gold_bot(1.0);
  // The second cut is computed from the 0.67 still open: 0.33 x 0.67 = 0.2211, which gives 0.22
  // and leaves 0.45.
  bot.broker->partial_remaining = {0.67, 0.45};
  ASSERT_TRUE(bot.manage(2010.0, 2004.0, 2008.0).has_value());
  ++bot.rt.cycle;
  ASSERT_TRUE(bot.manage(2020.0, 2012.0, 2018.0).has_value());
  EXPECT_EQ(bot.broker->partial_volumes.size(), 2u);
  EXPECT_NEAR(bot.broker->partial_volumes.at(1), 0.22, 1e-12);
  EXPECT_NEAR(bot.find("T1")->lot, 0.45, 1e-12);
}

TEST(GoldLadder, APartialThatClosedEverythingIsOneFullCloseBookedOnce) {
  // As an older expert advisor answers: the whole position closed, nothing left.
  EventLog log;
  // No remainder is set on the fake, which then reports that nothing is left after the first
  // partial.
  Bot bot = gold_bot(0.03);
  bot.broker->partial_pnl = 30.0;
  ASSERT_TRUE(bot.manage(2010.0, 2004.0, 2008.0).has_value());
  EXPECT_EQ(bot.find("T1"), nullptr);
  ASSERT_EQ(bot.broker->recorded.size(), 1u);
  EXPECT_EQ(bot.broker->recorded[0].reason, "gold_tp1");
  EXPECT_EQ(bot.broker->recorded[0].pnl, 30.0);
  // The money passes through the partial path and then the final one, so a double booking would
  // show 10060 here, and 60 in the session total.
  EXPECT_EQ(bot.rt.gold->state().equity, 10030.0);
  EXPECT_EQ(bot.rt.gold->state().open_gold, 0u);
  EXPECT_EQ(bot.risk().session_pnl, 30.0);
  EXPECT_EQ(bot.risk().current_risk, 0.0);
  EXPECT_EQ(bot.rt.rolling.total, 1u);
  EXPECT_TRUE(bot.rt.gold_tables.gold_plans.empty());
  EXPECT_FALSE(log.find("[REPLAY] gold ladder partial close"));
  auto closed = log.find("[REPLAY] gold ladder closed position");
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->field("pl"), "30.00");

  // Nothing is left to reconcile: no estimate joins the money booked.
  bot.broker->terminal_tickets = {};
  ASSERT_TRUE(bot.reconcile(2008.0).has_value());
  EXPECT_EQ(bot.broker->recorded.size(), 1u);
  EXPECT_EQ(bot.risk().session_pnl, 30.0);
}

// Two books run at different speeds. The gold account and the rolling statistics take 30, 20 and
// 35 as they happen, while the trade row and the risk tracker wait for the end and get the sum of
// 85 once.
TEST(GoldLadder, TheTradeRowAndTheRiskTrackerGetEveryPieceOnceAndTheWholeAtTheEnd) {
  Bot bot = gold_bot(0.03);
  bot.broker->partial_remaining = {0.02, 0.01};
  bot.broker->partial_pnl = 30.0;
  ASSERT_TRUE(bot.manage(2010.0, 2004.0, 2008.0).has_value());
  ++bot.rt.cycle;
  bot.broker->partial_pnl = 20.0;
  ASSERT_TRUE(bot.manage(2020.0, 2012.0, 2018.0).has_value());
  EXPECT_NEAR(bot.find("T1")->lot, 0.01, 1e-12);
  EXPECT_EQ(bot.broker->count("record_trade"), 0u);
  // Two pieces worth 50 are already closed, yet the session total stays at 0 because the trade is
  // not finished.
  EXPECT_EQ(bot.risk().session_pnl, 0.0);
  EXPECT_EQ(bot.rt.gold->state().equity, 10050.0);

  // The runner gives back 30 % of the best excursion: the ladder closes the rest.
  ++bot.rt.cycle;
  bot.broker->close_pnl = 35.0;
  ASSERT_TRUE(bot.manage(2030.0, 2020.0, 2020.5).has_value());
  ASSERT_EQ(bot.find("T1"), nullptr);
  ASSERT_EQ(bot.broker->recorded.size(), 1u);
  EXPECT_EQ(bot.broker->recorded[0].pnl, 85.0);
  // The percentage uses the lot at entry, not the 0.01 left at the end: 100 x 2000 x 0.03 = 6000,
  // so 85 is about 1.42 %.
  EXPECT_NEAR(bot.broker->recorded[0].pnl_pct, 85.0 / (100 * 2000 * 0.03) * 100, 1e-9);
  EXPECT_EQ(bot.risk().session_pnl, 85.0);
  EXPECT_EQ(bot.rt.gold->state().equity, 10085.0);
  EXPECT_EQ(bot.rt.rolling.total, 3u);
  EXPECT_EQ(bot.rt.rolling.history, (std::deque<double>{30.0, 20.0, 35.0}));
  ASSERT_EQ(bot.broker->drawn.size(), 1u);
  EXPECT_EQ(bot.broker->drawn[0].markers.back().profit, 85.0);
  // The marker likewise shows the full 0.03 lot that the summed profit belongs to.
  EXPECT_NEAR(bot.broker->drawn[0].markers.back().lot_size.value_or(0.0), 0.03, 1e-12);
}

// The stop move does not depend on the partial succeeding: the position is still protected at
// 2000.5. No money changed hands, so lot, gold account and rolling statistics must be as before.
TEST(GoldLadder, ARefusedPartialOnlyMovesTheStop) {
  EventLog log;
  Bot bot = gold_bot(0.05);
  bot.broker->partial_error = CoreError::mt5("Requote");
  // Taken after gold_bot has registered its open position, so the comparison covers the open count
  // as well as the money.
  const GoldRiskState before = bot.rt.gold->state();
  ASSERT_TRUE(bot.manage(2010.0, 2004.0, 2008.0).has_value());
  auto warned = log.find("gold ladder: partial close failed");
  ASSERT_TRUE(warned);
  EXPECT_EQ(warned->field("error"), "MT5 error: Requote");
  const OpenPosition* p = bot.find("T1");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->lot, 0.05);
  EXPECT_EQ(p->stop_loss, 2000.5);
  EXPECT_EQ(bot.broker->modified_stops, std::vector<double>{2000.5});
  const GoldRiskState after = bot.rt.gold->state();
  EXPECT_EQ(after.equity, before.equity);
  EXPECT_EQ(after.open_gold, before.open_gold);
  EXPECT_EQ(after.day_pnl, before.day_pnl);
  EXPECT_EQ(bot.rt.rolling.total, 0u);
  EXPECT_FALSE(log.find("[REPLAY] gold ladder partial close"));
}

TEST(GoldLadder, APlanKeepsThePlainRulesOff) {
  // Far beyond the plain max hold, trailed far enough to retrace: only the
  // ladder decides, and on this candle it holds.
  Bot planned = gold_bot(0.05);
  planned.find("T1")->best_price = 2009.0;
  ASSERT_TRUE(planned.manage(2009.0, 2003.0, 2004.0, kOpened + 400min).has_value());
  EXPECT_NE(planned.find("T1"), nullptr);
  EXPECT_EQ(planned.broker->count("close_position 7"), 0u);

  // The same position, candle and age without a plan. At 400 minutes it is past the M15 limit of
  // 360 and closes, which shows that the plan alone held the first one.
  Bot plain = gold_bot(0.05, false);
  plain.find("T1")->best_price = 2009.0;
  ASSERT_TRUE(plain.manage(2009.0, 2003.0, 2004.0, kOpened + 400min).has_value());
  EXPECT_EQ(plain.find("T1"), nullptr);
  EXPECT_EQ(plain.broker->recorded.at(0).reason, "smart_timeout");
}

TEST(GoldLadder, StopMovesAndFullClose) {
  EventLog log;
  Bot bot = gold_bot(1.0);
  bot.broker->modify_error = CoreError::mt5("Invalid stops");
  // Puts the ladder straight into the state after TP2, so no partial closes run here. The lot,
  // stop and extreme set below have to match that stage.
  bot.rt.gold_tables.put_ladder_state("T1", GoldLadderState{0.34, true, true, false});
  bot.find("T1")->stop_loss = 2000.5;
  bot.find("T1")->lot = 0.45;
  bot.rt.gold_tables.gold_extremes["T1"] = 2021.0;
  // After TP2 the stop trails half a risk unit behind the best price.
  ASSERT_TRUE(bot.manage(2024.0, 2021.0, 2023.0).has_value());
  // The high 2024 becomes the new best price, and half of the risk unit of 10 below it is 2019.
  // The broker's refusal to modify the stop does not undo the local one, which the next cycle then
  // acts on.
  EXPECT_EQ(bot.find("T1")->stop_loss, 2019.0);
  auto updated = log.find("[REPLAY] gold ladder SL updated");
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->field("new_sl"), "2019.00");
  EXPECT_TRUE(log.find("gold ladder: modify_position_sl failed (continuing with local SL)"));

  // The stop is touched: the ladder closes the rest and finalises.
  ++bot.rt.cycle;
  bot.broker->close_pnl = 850.0;
  // The low 2018 passes the local stop at 2019 and ends the trade with the ladder's own reason,
  // gold_sl.
  ASSERT_TRUE(bot.manage(2022.0, 2018.0, 2019.0).has_value());
  EXPECT_EQ(bot.find("T1"), nullptr);
  ASSERT_EQ(bot.broker->recorded.size(), 1u);
  EXPECT_EQ(bot.broker->recorded[0].reason, "gold_sl");
  // No partial was booked in this test, so the basis is the current lot of 0.45: 850 of 90000,
  // about 0.94 %.
  EXPECT_NEAR(bot.broker->recorded[0].pnl_pct, 850.0 / (100 * 2000 * 0.45) * 100, 1e-9);
  EXPECT_TRUE(bot.rt.gold_tables.gold_plans.empty());
  EXPECT_TRUE(bot.rt.gold_tables.gold_ladder_states.empty());
  EXPECT_EQ(bot.rt.gold->state().open_gold, 0u);
  EXPECT_EQ(bot.risk().current_risk, 0.0);
  auto closed = log.find("[REPLAY] gold ladder closed position");
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->field("reason"), "gold_sl");
  EXPECT_EQ(closed->field("pl"), "850.00");
  EXPECT_FALSE(log.find("[REPLAY] position closed"));

  Bot refused = gold_bot(0.05);
  refused.broker->close_error = CoreError::mt5("Market closed");
  // The low 1989 passes the stop at 1990. As with the plain rules, a refused full close is logged
  // and the position stays tracked for another try.
  ASSERT_TRUE(refused.manage(2001.0, 1989.0, 1990.0).has_value());
  EXPECT_NE(refused.find("T1"), nullptr);
  EXPECT_TRUE(log.find("gold ladder: close_full failed"));
}

// minutes is the time left until the release, and a negative value means it has already passed.
NewsEvent event(std::string impact, std::int64_t minutes) {
  return NewsEvent{"CPI m/m", "USD", std::move(impact), std::nullopt, std::nullopt, std::nullopt, minutes};
}

// News protection looks at each open position when a high-impact event is 1 to 5 minutes away,
// both ends included. The impact is compared exactly, so "High" does not count, and 0 or fewer
// minutes is too late.
TEST(NewsProtection, ClosesOnlyProfitablePositionsBeforeHighImpactNews) {
  struct Case {
    NewsEvent event;
    bool closes;
  };
  const std::vector<Case> cases = {
      {event("high", 3), true},  {event("high", 1), true},    {event("high", 5), true},
      {event("high", 6), false}, {event("high", 0), false},   {event("medium", 3), false},
      {event("High", 3), false}, {event("high", -2), false},
  };
  for (const Case& c : cases) {
    EventLog log;
    Bot bot;
    bot.rt.config.news_filter_enabled = true;
    bot.broker->events = {c.event};
    bot.broker->close_pnl = 8.0;
    // At the close of 1.1008 this one is 8 pips in profit, while "below", entered at 1.1010, is 2
    // pips down. No stop or target is reached, so news is the one thing that can close either.
    bot.add(eurusd_buy("above"));
    OpenPosition below = eurusd_buy("below");
    below.entry_price = 1.1010;
    below.ticket = 8;
    bot.add(below);
    ASSERT_TRUE(bot.manage(1.1008, 1.1002, 1.1008).has_value());
    const std::string what = c.event.impact + " in " + std::to_string(c.event.minutes_until);
    // The calendar is asked once per cycle, not once per position.
    EXPECT_EQ(bot.broker->count("calendar_events_for"), 1u) << what;
    EXPECT_EQ(bot.find("above") == nullptr, c.closes) << what;
    EXPECT_NE(bot.find("below"), nullptr) << what;
    if (!c.closes) continue;
    ASSERT_EQ(bot.broker->recorded.size(), 1u) << what;
    EXPECT_EQ(bot.broker->recorded[0].reason, "news_protection");
    EXPECT_EQ(bot.broker->recorded[0].pnl, 8.0);
    EXPECT_EQ(bot.risk().current_risk, 50.0);  // the one below keeps its own
    EXPECT_EQ(bot.risk().total_open_positions, 1u);
    // News closes stay out of the rolling statistics, although they do write a row and draw a
    // marker.
    EXPECT_EQ(bot.rt.rolling.total, 0u);
    EXPECT_EQ(bot.broker->drawn.at(0).markers.at(0).reason, "news_protection");
    auto line = log.find("closed profitable position before high-impact news");
    ASSERT_TRUE(line) << what;
    EXPECT_EQ(line->field("trade_id"), "above");
    EXPECT_EQ(line->field("pl"), "8.00");
  }
}

TEST(NewsProtection, OffOrWithoutACalendarNothingCloses) {
  Bot off;
  off.broker->events = {event("high", 3)};
  off.add(eurusd_buy());
  ASSERT_TRUE(off.manage(1.1008, 1.1002, 1.1008).has_value());
  EXPECT_EQ(off.broker->count("calendar_events_for"), 0u);
  EXPECT_NE(off.find("T1"), nullptr);

  Bot null_source;
  null_source.rt.config.news_filter_enabled = true;
  // Replaces the news handle alone, so the filter is switched on but its source knows no events.
  null_source.handles.news = std::make_shared<NullNewsSource>();
  null_source.add(eurusd_buy());
  ASSERT_TRUE(null_source.manage(1.1008, 1.1002, 1.1008).has_value());
  EXPECT_NE(null_source.find("T1"), nullptr);

  // Asked every cycle, also with nothing open.
  Bot empty;
  empty.rt.config.news_filter_enabled = true;
  ASSERT_TRUE(empty.manage(1.1008, 1.1002, 1.1008).has_value());
  EXPECT_EQ(empty.broker->calls, std::vector<std::string>{"calendar_events_for"});
}

// The estimate follows the same formula as for the exit rules: 1.1006 is 6 pips above entry, times
// 0.1 lot x 10 = 6.00. The trade is then booked in full, with news_protection as its reason.
TEST(NewsProtection, AVanishedPositionIsFinalisedWithTheSyntheticResult) {
  EventLog log;
  Bot bot;
  bot.rt.config.news_filter_enabled = true;
  bot.broker->events = {event("high", 3)};
  bot.broker->close_error = position_missing();
  bot.add(eurusd_buy());
  ASSERT_TRUE(bot.manage(1.1008, 1.1002, 1.1006).has_value());
  auto line = log.find("news-protection close: broker reports already closed, dropping local position");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->field("synth_pnl"), "6.00");
  EXPECT_EQ(line->field("ticket"), "7");
  ASSERT_EQ(bot.broker->recorded.size(), 1u);
  EXPECT_EQ(bot.broker->recorded[0].reason, "news_protection");
  EXPECT_NEAR(bot.broker->recorded[0].pnl, 6.0, 1e-9);
  EXPECT_EQ(bot.find("T1"), nullptr);
  EXPECT_EQ(bot.risk().current_risk, 0.0);
  EXPECT_EQ(bot.risk().total_open_positions, 0u);
  EXPECT_NEAR(bot.risk().session_pnl, 6.0, 1e-9);
  EXPECT_EQ(bot.broker->drawn.size(), 1u);

  Bot refused;
  refused.rt.config.news_filter_enabled = true;
  refused.broker->events = {event("high", 3)};
  // Without the PositionMissing reason the close counts as refused: a warning is logged, the cycle
  // succeeds and the position stays.
  refused.broker->close_error = CoreError::mt5("Market closed");
  refused.add(eurusd_buy());
  ASSERT_TRUE(refused.manage(1.1008, 1.1002, 1.1006).has_value());
  EXPECT_NE(refused.find("T1"), nullptr);
  EXPECT_TRUE(log.find("failed to close position for news protection"));
}

}  // namespace
}  // namespace qz::engine

// The gold exit ladder of a running bot against the simulated expert advisor
// over loopback TCP: a 0.03-lot XAUUSD buy at 2000 with targets 2010, 2020
// and 2030 walks the ladder bar by bar, and every amount the terminal
// realises reaches the trade row, the risk tracker and the gold risk once.

#include "qz_core/time.hpp"
#include "qz_engine/registry.hpp"
#include "qz_engine/trading/bot_loop.hpp"

#include "cycle_sim_ea_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavrix::desktop::testing {
namespace {

namespace core = qz::core;
namespace engine = qz::engine;
using cycle::number;
using cycle::requests;

constexpr std::int64_t kFirstBar = 1770102000;  // 2026-02-03 07:00 UTC, a quiet Tuesday morning
// Fixed at 08:00, so the risk objects and the snapshots agree on the instant whatever the real
// time is.
const core::Timestamp kClock = core::from_unix(kFirstBar + 3600);

// Ten one-minute XAUUSD bars closing at 2000.00: the simulator fills at 2000.
std::string flat_gold() {
  std::string bars;
  for (int i = 0; i < 10; ++i) {
    bars += fmt::format(R"({}{{"time":{},"open":2000.0,"high":2000.5,"low":1999.5,"close":2000.0}})", i ? "," : "",
                        kFirstBar + 60 * i);
  }
  return R"({"XAUUSD":{"1m":[)" + bars + "]}}";
}

struct Bar {
  // Has no open: cycle() uses the low for it.
  double high, low, close;
};

// Runs a BotRuntime on top of the simulated terminal. start() must come first, as it starts the
// simulator, opens the trade and registers it with the bot; each cycle() then adds a bar and runs
// the bot once. The checks read the result from several sides: the terminal's balance, the
// database row and the risk state in memory.
class GoldLadderOverBridge : public AdapterOverSimEa {
protected:
  void start(std::vector<std::string> more_args = {}) {
    std::vector<std::string> args = {"--symbols", "XAUUSD", "--balance", "10000", "--equity", "10000",
                                     "--no-auto-close", "--heartbeat-interval", "1", "--control-port", "0"};
    args.insert(args.end(), more_args.begin(), more_args.end());
    start_sim(flat_gold(), args);
    auto config = core::BotConfig::from_json(*core::json::parse(
        R"({"symbol":"XAUUSD","timeframe":"1m","strategy":"rsi","lot_size":0.03,"time_interval":1,"source":"replay"})"));
    ASSERT_TRUE(config.has_value()) << config.error().to_string();
    rt.config = *config;
    // Built from rt.config, so it has to follow the assignment above.
    rt.positions = engine::PositionManager(rt.config);
    rt.registry = std::make_shared<const engine::StrategyRegistry>(engine::StrategyRegistry::create());
    rt.risk = engine::RiskTracker::create([] { return kClock; });
    rt.gold = engine::GoldRisk::create(10000.0, [] { return kClock; });
    rt.skip_cycles = 1000;  // no new entries: the bot only manages its one trade
    // The fixture keeps ownership of `adapter`; the empty deleter stops the shared handles from
    // deleting it a second time.
    std::shared_ptr<BridgeAdapter> shared(adapter.get(), [](BridgeAdapter*) {});
    rt.marker_sink = shared;
    handles = {shared, shared, shared, shared, shared};

    // The buy as the entry path registers it: at the terminal, in the trade
    // table, in the bot's list and with its three-target plan.
    auto ticket = adapter->send_order(core::SignalAction::Buy, "XAUUSD", 0.03, 1990.0, 0.0);
    ASSERT_TRUE(ticket.has_value()) << ticket.error().to_string();
    // The id gold-1 ties this row to the bot's position and the exit plan, and the ticket ties the
    // row and the position to the terminal, so both must match in the calls below.
    ASSERT_TRUE(adapter->insert_trade({.trade_id = "gold-1", .symbol = "XAUUSD", .bot_id = "XAUUSD:rsi",
                                       .action = "buy", .entry_price = 2000.0, .lot = 0.03, .strategy = "rsi",
                                       .reason = "test entry", .ticket = *ticket, .metadata = {}}));
    rt.positions.add(engine::OpenPosition{.ticket = *ticket,
                                          .trade_id = "gold-1",
                                          .symbol = "XAUUSD",
                                          .strategy = "rsi",
                                          .entry_price = 2000.0,
                                          .lot = 0.03,
                                          .stop_loss = 1990.0,
                                          .take_profit = 2010.0,
                                          .best_price = 2000.0,
                                          .opened_at = core::from_unix(kFirstBar + 540),
                                          .opened_cycle = 0,
                                          .action = core::SignalAction::Buy});
    // Raises the open gold count that expect_booked_once() wants back at 0.
    rt.gold->register_open();
    // The 2020 and 2030 targets are held by this plan and were not part of the order above, so the
    // ladder depends on this registration.
    rt.gold_tables.register_entry("gold-1", engine::GoldExitPlan({2010.0, 2020.0, 2030.0}, true, 2000.0, 1990.0),
                                  2000.0);
  }

  void cycle(const Bar& b) {
    ++bars;
    // `bars` is already raised, so the first bar lands 60 * 10 seconds in, at 07:10, right after
    // the flat bars. The bar must be accepted before the cycle runs, or the bot would work on the
    // old price.
    ASSERT_EQ(sim->control(fmt::format(
                  R"({{"command":"append_bar","symbol":"XAUUSD","timeframe":"1m","bar":{{"time":{},)"
                  R"("open":{},"high":{},"low":{},"close":{}}}}})",
                  kFirstBar + 60 * (9 + bars), b.low, b.high, b.low, b.close)),
              R"({"ok": true})");
    auto done = engine::run_bot_cycle(rt, handles);
    ASSERT_TRUE(done.has_value()) << done.error().to_string();
  }

  // What the terminal realised: its balance above the opening 10000.
  double realised() {
    // Asked from the terminal rather than the bot, which makes it an independent figure for the
    // booked profit. A failed call marks the test as failed and returns 0.
    auto account = server->get_account();
    EXPECT_TRUE(account.has_value());
    return account ? account->balance - 10000.0 : 0.0;
  }

  core::TradeRecord row() {
    // Opens the database file anew on each call, so the check reads the stored row and not the
    // bot's memory.
    auto db = core::Database::open((dir / "kavrix.db").string());
    EXPECT_TRUE(db.has_value());
    auto t = db->get_trade("gold-1");
    EXPECT_TRUE(t && *t);
    return t && *t ? **t : core::TradeRecord{};
  }

  engine::RiskSnapshot risk() { return rt.risk->snapshot(kClock); }

  // The trade's row, the risk tracker and the gold risk each hold `p` once.
  void expect_booked_once(double p) {
    // Callers pass the terminal's figure as `p`. A profit booked twice would show as 2p in the
    // session total or the equity, and a missed one as no change.
    const core::TradeRecord t = row();
    EXPECT_EQ(t.status, "closed");
    ASSERT_TRUE(t.profit_loss.has_value());
    EXPECT_NEAR(*t.profit_loss, p, 1e-9);
    EXPECT_NEAR(risk().session_pnl, p, 1e-9);
    EXPECT_NEAR(rt.gold->state().equity, 10000.0 + p, 1e-9);
    EXPECT_EQ(rt.gold->state().open_gold, 0u);
    EXPECT_TRUE(rt.positions.positions.empty());
  }

  engine::BotRuntime rt;
  engine::BotHandles handles;
  int bars = 0;
};

TEST_F(GoldLadderOverBridge, TheLadderClosesAThirdAtEachTargetAndBooksTheWholeTradeOnce) {
  start();
  cycle({2010.5, 2005.0, 2010.0});  // TP1
  const auto first = requests(dir / "requests.log", "close_partial");
  ASSERT_EQ(first.size(), 1u);
  // A third of 0.03 lot is 0.01, which leaves 0.02 open.
  EXPECT_EQ(number(first[0], "volume"), 0.01);
  ASSERT_EQ(rt.positions.positions.size(), 1u);
  EXPECT_NEAR(rt.positions.positions[0].lot, 0.02, 1e-12);
  EXPECT_EQ(row().status, "open");
  // The first 10 is not booked yet: the risk tracker gets the whole trade's sum in one go at the
  // end.
  EXPECT_EQ(risk().session_pnl, 0.0);
  auto partial = logs.wait_for("[REPLAY] gold ladder partial close");
  ASSERT_TRUE(partial);
  // 0.01 lot over a move of 10 makes 10, so one lot earns 100 per point.
  EXPECT_EQ(partial->field("partial_pnl"), "10.00");

  cycle({2020.5, 2015.0, 2020.0});  // TP2
  cycle({2030.5, 2025.0, 2030.0});  // TP3 takes the runner

  const auto partials = requests(dir / "requests.log", "close_partial");
  // The last third goes out as a full close, so the log ends with two partial requests and one
  // close_position.
  ASSERT_EQ(partials.size(), 2u);
  EXPECT_EQ(number(partials[1], "volume"), 0.01);
  EXPECT_EQ(requests(dir / "requests.log", "close_position").size(), 1u);
  auto listed = adapter->get_positions();
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(listed->empty());

  const double p = realised();
  EXPECT_NEAR(p, 10.0 + 20.0 + 30.0, 1e-9);
  expect_booked_once(p);
  auto closed = logs.wait_for("[REPLAY] gold ladder closed position");
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->field("reason"), "gold_tp3");

  // One more cycle after the close: the ticket is gone at the terminal, and reconciling must not
  // finalise or book the trade again.
  cycle({2030.5, 2029.5, 2030.0});
  EXPECT_EQ(logs.count("reconcile: broker has no record of this ticket, finalising local"), 0u);
  EXPECT_NEAR(risk().session_pnl, p, 1e-9);
}

TEST_F(GoldLadderOverBridge, AnExpertAdvisorWithoutPartialClosesClosesTheWholeTradeOnce) {
  start({"--no-close-partial"});
  cycle({2010.5, 2005.0, 2010.0});  // TP1

  // The partial close is tried once without success, then the bot closes the full 0.03 lot at TP1:
  // 0.03 * 100 * 10 = 30.
  EXPECT_EQ(requests(dir / "requests.log", "close_partial").size(), 1u);
  EXPECT_EQ(requests(dir / "requests.log", "close_position").size(), 1u);
  const double p = realised();
  EXPECT_NEAR(p, 30.0, 1e-9);
  expect_booked_once(p);
  EXPECT_EQ(logs.count("[REPLAY] gold ladder partial close"), 0u);

  cycle({2010.5, 2009.5, 2010.0});
  EXPECT_EQ(logs.count("reconcile: broker has no record of this ticket, finalising local"), 0u);
  EXPECT_NEAR(risk().session_pnl, p, 1e-9);
}

}  // namespace
}  // namespace kavrix::desktop::testing

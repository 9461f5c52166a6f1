// The gold ladder and the position list against a terminal that is really
// there: the simulated expert advisor over loopback TCP, reached through the
// broker adapter and the bridge.

#include "qz_core/time.hpp"
#include "qz_engine/trading/gold_risk.hpp"
#include "qz_engine/trading/position_manager.hpp"

#include "sim_ea_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

using namespace std::chrono_literals;
namespace core = qz::core;
namespace engine = qz::engine;
using kavrix::desktop::BridgeAdapter;
using kavrix::desktop::testing::AdapterOverSimEa;
using kavrix::desktop::testing::open_database;
using kavrix::desktop::testing::started_bridge;

namespace {

// A Tuesday morning, hours away from every release of the gold calendar.
const core::Timestamp kQuiet = std::chrono::sys_days{std::chrono::year{2026} / 2 / 3} + 9h;

// Ten one-minute XAUUSD bars closing at 2000.00, so the simulator quotes
// 2000.00 on both sides.
std::string flat_gold() {
  // The bars are nested by symbol and then timeframe, and the comma goes in front of each bar but
  // the first, so the list stays valid JSON.
  std::string bars;
  for (int i = 0; i < 10; ++i) {
    if (i) bars += ',';
    bars += R"({"time":")" + core::format_ea_time(core::from_unix(1770102000 + 60 * i)) +
            R"(","open":2000.0,"high":2000.5,"low":1999.5,"close":2000.0})";
  }
  return R"({"XAUUSD":{"1m":[)" + bars + "]}}";
}

// Reads the log as one JSON value per line, in file order. Parsing has exceptions turned off, so a
// broken line yields a discarded value, which is no object and is skipped. A log that cannot be
// opened gives an empty list.
std::vector<nlohmann::json> requests_of(const std::filesystem::path& log, std::string_view action) {
  std::vector<nlohmann::json> out;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    auto v = nlohmann::json::parse(line, nullptr, false);
    if (v.is_object() && v.value("action", "") == action) out.push_back(std::move(v));
  }
  return out;
}

// Prices and lot match what place(0.01) sends, so a tracked position mirrors the one at the
// terminal. The ticket is the link between the two and may be absent.
engine::OpenPosition tracked(std::string trade_id, std::optional<std::int64_t> ticket) {
  engine::OpenPosition p;
  p.trade_id = std::move(trade_id);
  p.symbol = "XAUUSD";
  p.ticket = ticket;
  p.entry_price = 2000.0;
  p.lot = 0.01;
  p.stop_loss = 1995.0;
  p.take_profit = 2010.0;
  p.best_price = 2000.0;
  p.opened_at = kQuiet;
  return p;
}

class GoldOverBridge : public AdapterOverSimEa {
protected:
  // Runs before each test, so each starts with a fresh simulator and no positions left by another
  // test.
  void SetUp() override {
    start_sim(flat_gold(), {"--symbols", "XAUUSD", "--balance", "10000", "--equity", "10000", "--no-auto-close",
                            "--control-port", "0", "--heartbeat-interval", "1"});
  }

  // A refused order is reported but does not stop the test, and gives -1 as the ticket. Two
  // refusals would therefore give equal tickets, which the ASSERT_NE on a pair of them catches.
  std::int64_t place(double volume) {
    auto ticket = adapter->send_order(core::SignalAction::Buy, "XAUUSD", volume, 1995.0, 2010.0);
    EXPECT_TRUE(ticket.has_value()) << ticket.error().to_string();
    return ticket.value_or(-1);
  }
};

TEST_F(GoldOverBridge, ApprovedTierAEntryReachesTheTerminalAtItsLot) {
  // Made with a small budget: only the account's equity gives 0.04 lots.
  engine::GoldRisk gold(1000.0, kQuiet);
  auto account = adapter->get_account();
  ASSERT_TRUE(account.has_value());
  EXPECT_EQ(account->equity, 10000.0);
  // Has to come before evaluate_entry, which takes the lot from the equity known at that moment.
  gold.update_equity(account->equity);

  core::TradeSignal signal;
  signal.action = core::SignalAction::Buy;
  // The signal carries no take-profit levels of its own, so the single price 2010.0 becomes the
  // whole list, as the check on tp_levels confirms.
  const auto decision = gold.evaluate_entry(kQuiet, engine::tp_levels_or_single(signal, 2010.0), engine::GoldTier::A,
                                            2, "S1", 2000.0, 1995.0);
  const auto* approval = std::get_if<engine::GoldApproval>(&decision);
  // The streamed text is evaluated only when the assertion fails, that is when the decision holds
  // no approval, so reading the rejection here does not throw on the good path.
  ASSERT_NE(approval, nullptr) << std::get<engine::GoldRejection>(decision).reason;
  EXPECT_EQ(approval->lot, 0.04);
  ASSERT_EQ(approval->tp_levels, std::vector<double>{2010.0});

  auto ticket = adapter->send_order(core::SignalAction::Buy, "XAUUSD", approval->lot, approval->sl,
                                    approval->tp_levels.front());
  ASSERT_TRUE(ticket.has_value()) << ticket.error().to_string();
  // The risk object has no link to the adapter and learns of the position only through this call.
  // The second evaluate_entry below repeats the same trade and is refused because of it.
  gold.register_open();

  const auto orders = requests_of(dir / "requests.log", "send_order");
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0]["symbol"], "XAUUSD");
  EXPECT_EQ(orders[0]["type"], "buy");
  EXPECT_EQ(orders[0]["volume"].get<double>(), 0.04);
  EXPECT_EQ(orders[0]["stop_loss"].get<double>(), 1995.0);
  EXPECT_EQ(orders[0]["take_profit"].get<double>(), 2010.0);

  auto held = adapter->get_positions();
  ASSERT_TRUE(held.has_value()) << held.error().to_string();
  EXPECT_EQ(*held, std::vector<std::int64_t>{*ticket});
  const auto next = gold.evaluate_entry(kQuiet, {2010.0}, engine::GoldTier::A, 2, "S1", 2000.0, 1995.0);
  EXPECT_EQ(std::get<engine::GoldRejection>(next).reason,
            "Gold: max_concurrent_gold=1; a gold position is already open");
}

TEST_F(GoldOverBridge, TheDroppedTicketIsTheOnlyUntrackedPosition) {
  engine::PositionManager manager;
  manager.parallel = true;
  manager.max_positions = 3;
  const std::int64_t first = place(0.01);
  const std::int64_t second = place(0.01);
  ASSERT_NE(first, second);
  manager.add(tracked("t-first", first));
  manager.add(tracked("t-second", second));
  // Without a ticket there is nothing to look up at the terminal, so this position must not be
  // reported, either before or after the drop.
  manager.add(tracked("t-no-ticket", std::nullopt));

  auto all_held = adapter->get_positions();
  ASSERT_TRUE(all_held.has_value()) << all_held.error().to_string();
  EXPECT_TRUE(engine::untracked_positions(manager.positions, *all_held).empty());

  ASSERT_EQ(sim->control(R"({"command":"drop_ticket","ticket":)" + std::to_string(second) + "}"),
            R"({"ok": true})");
  auto held = adapter->get_positions();
  ASSERT_TRUE(held.has_value()) << held.error().to_string();
  EXPECT_EQ(*held, std::vector<std::int64_t>{first});
  // The comparison starts from the manager's side: it returns tracked positions whose ticket the
  // terminal no longer holds. Here that is the second one added, hence positions[1].
  const auto untracked = engine::untracked_positions(manager.positions, *held);
  ASSERT_EQ(untracked.size(), 1u);
  EXPECT_EQ(untracked[0], manager.positions[1]);
}

TEST_F(GoldOverBridge, AMissingPositionIsRecognisedAndANoTerminalErrorIsNot) {
  auto unknown = adapter->close_position("XAUUSD", 987654);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().to_string(), "MT5 error: No position found for ticket 987654 / symbol XAUUSD");
  EXPECT_TRUE(engine::is_position_missing_error(unknown.error()));

  // A position the terminal has closed on its own, as the next close sees it.
  const std::int64_t ticket = place(0.01);
  // The failure is used up by one close: the first attempt reports the position as missing, and
  // the second, with the same ticket, succeeds.
  ASSERT_EQ(sim->control(R"({"command":"fail_next_close"})"), R"({"ok": true})");
  auto gone = adapter->close_position("XAUUSD", ticket);
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(engine::is_position_missing_error(gone.error())) << gone.error().to_string();
  auto closed = adapter->close_position("XAUUSD", ticket);
  EXPECT_TRUE(closed.has_value()) << closed.error().to_string();

  // This bridge is started without a terminal, so the close fails for want of a connection. Such
  // an error says nothing about the position; taking it for a missing one could discard a trade
  // that is still open.
  BridgeAdapter lonely(started_bridge(), open_database(dir / "lonely.db"));
  auto refused = lonely.close_position("XAUUSD", ticket);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), core::CoreError::Kind::Connection) << refused.error().to_string();
  EXPECT_FALSE(engine::is_position_missing_error(refused.error()));
}

}  // namespace

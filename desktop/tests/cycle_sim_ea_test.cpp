// One bot cycle the whole way: candles from the simulated expert advisor over
// loopback TCP, the registry's strategies, the shared risk tracker, the order
// back to the simulator and the trade row in a real SQLite file.

#include "qz_core/json.hpp"
#include "qz_core/strategy_type.hpp"
#include "qz_core/time.hpp"
#include "qz_engine/registry.hpp"
#include "qz_engine/trading/bot_loop.hpp"

#include "cycle_sim_ea_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

using kavrix::desktop::testing::cycle::CycleOverBridge;
using kavrix::desktop::testing::cycle::k1619;
using kavrix::desktop::testing::cycle::kNoon;
using kavrix::desktop::testing::cycle::number;
using kavrix::desktop::testing::cycle::requests;
namespace core = qz::core;
namespace engine = qz::engine;
namespace json = qz::core::json;

namespace {

TEST_F(CycleOverBridge, FirstCycleBuysTheFallingSeriesAndRecordsIt) {
  // The newest bar opens at 16:19 UTC, inside the trading session; the same series placed at noon
  // is refused in the next test.
  start(k1619);
  auto done = engine::run_bot_cycle(rt, handles);
  ASSERT_TRUE(done.has_value()) << done.error().to_string();

  const auto fetches = requests(dir / "requests.log", "get_candles");
  ASSERT_EQ(fetches.size(), 1u);
  EXPECT_EQ(number(fetches[0], "count"), 200.0);

  const auto orders = requests(dir / "requests.log", "send_order");
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].find("type")->as_string(), "buy");
  // The bot is configured with a lot size of 0.1, so the ordered volume is not simply the
  // configured value.
  EXPECT_EQ(number(orders[0], "volume"), 1.0);
  // The last close is 1.1000. The stop lies 0.00065 below it and the target 0.000975 above, 1.5
  // times as far.
  EXPECT_NEAR(number(orders[0], "stop_loss"), 1.09935, 1e-9);
  EXPECT_NEAR(number(orders[0], "take_profit"), 1.100975, 1e-9);

  const auto rows = trades();
  ASSERT_EQ(rows.size(), 1u);
  const core::TradeRecord& t = rows[0];
  EXPECT_EQ(t.status, "open");
  EXPECT_EQ(t.order_type, "buy");
  EXPECT_EQ(t.entry_price, 1.1);
  EXPECT_EQ(t.lot_size, 1.0);
  EXPECT_EQ(t.strategy, "rsi");
  EXPECT_EQ(t.bot_id, "EURUSD:rsi");
  ASSERT_EQ(rt.positions.positions.size(), 1u);
  // The row, the bot's position and the broker's order must carry the same identifiers, so that a
  // later close finds its row.
  EXPECT_EQ(t.mt5_order_id, rt.positions.positions[0].ticket);
  EXPECT_EQ(t.trade_id, rt.positions.positions[0].trade_id);
  // Every close is lower than the one before, so there are no gains at all and the RSI is exactly
  // 0.
  EXPECT_EQ(t.signal_reason,
            "RSI 0.00 is below oversold level 30 (primary: rsi, confirmers: 0/0, Q:72, lot:1.00×)");
  EXPECT_EQ(t.comment, R"({"sl":1.09935,"source":"replay","strategy":"rsi","timeframe":"1m","tp":1.100975,)"
                       R"("voting_strategies":["rsi"]})");

  // A stop distance of 0.00065 on 1.0 lot of 100000 units puts 65.0 at risk.
  EXPECT_NEAR(rt.risk->current_risk(), 65.0, 1e-9);
  EXPECT_EQ(rt.risk->snapshot(core::now_utc()).total_open_positions, 1u);

  const auto drawn = requests(dir / "requests.log", "draw_trades");
  ASSERT_EQ(drawn.size(), 1u);
  const json::Value* markers = drawn[0].find("markers");
  ASSERT_TRUE(markers && markers->is_array() && markers->as_array().size() == 1u);
  // The marker carries the opening time of the newest bar, not the time at which the test runs.
  EXPECT_EQ(markers->as_array()[0].find("time")->as_string(), "2025.03.04 16:19:00");
  EXPECT_EQ(markers->as_array()[0].find("marker_type")->as_string(), "entry");
}

TEST_F(CycleOverBridge, OutsideTheSessionNoOrderGoesOut) {
  // Prices are the same as in the buying test and only the bar times differ, so the session check
  // is what holds the order back.
  start(kNoon);
  ASSERT_TRUE(engine::run_bot_cycle(rt, handles).has_value());
  auto outside = logs.wait_for("outside liquid trading session, skipping new entries");
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->field("hour"), "12");
  EXPECT_TRUE(requests(dir / "requests.log", "send_order").empty());
  EXPECT_TRUE(trades().empty());
}

TEST_F(CycleOverBridge, RefusedTradeRowClosesTheOrderAgain) {
  start(k1619);
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "kavrix.db").string().c_str(), &raw), SQLITE_OK);
  // The trigger fails inserts only, so trades() can still read the table at the end. SQLite needs
  // the table to exist when the trigger is created, hence the order after start().
  ASSERT_EQ(sqlite3_exec(raw,
                         "CREATE TRIGGER refuse_trades BEFORE INSERT ON trades "
                         "BEGIN SELECT RAISE(ABORT, 'trades are read-only'); END;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // The trigger is stored in the database file and outlives this connection, which is closed so
  // that it cannot hold a lock during the cycle.
  sqlite3_close(raw);

  auto done = engine::run_bot_cycle(rt, handles);
  ASSERT_FALSE(done.has_value());
  EXPECT_NE(done.error().to_string().find("trades are read-only"), std::string::npos) << done.error().to_string();

  std::vector<std::string> actions;
  std::int64_t closed_ticket = -1;
  // Without an action filter the log is read in full and in order; other requests are skipped
  // because only the sequence of order and close matters.
  for (const auto& r : requests(dir / "requests.log")) {
    const std::string& a = r.find("action")->as_string();
    if (a == "send_order" || a == "close_position") actions.push_back(a);
    // number() gives -1 for a missing ticket, which the check for a positive ticket below then
    // catches.
    if (a == "close_position") closed_ticket = static_cast<std::int64_t>(number(r, "ticket"));
  }
  EXPECT_EQ(actions, (std::vector<std::string>{"send_order", "close_position"}));
  auto positions = adapter->get_positions();
  ASSERT_TRUE(positions.has_value());
  EXPECT_TRUE(positions->empty());
  EXPECT_GT(closed_ticket, 0);
  // The risk reserved for the order must be given back, or the bot would go on counting a position
  // that no longer exists.
  EXPECT_EQ(rt.risk->current_risk(), 0.0);
  EXPECT_EQ(rt.risk->snapshot(core::now_utc()).total_open_positions, 0u);
  EXPECT_TRUE(rt.positions.positions.empty());
  EXPECT_TRUE(trades().empty());
}

}  // namespace

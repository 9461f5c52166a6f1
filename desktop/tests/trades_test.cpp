// The trade list, the open trades with live profit, the history reset and the
// commission ledger, on the application's own database file and against the
// simulated expert advisor.

#include "kavrix_desktop/commands/trades.hpp"
#include "qz_core/db/database.hpp"

#include "sim_ea_app.hpp"

#include <fmt/format.h>

namespace kavrix::desktop {
namespace {

using nlohmann::json;
using qz::core::TradeRecord;
using testing::LogCapture;

// Builds a record with a fixed entry time and strategy; a test overwrites what it cares about.
// Without a ticket in mt5_order_id the trade is one the advisor's position list cannot account
// for.
TradeRecord trade(std::string id, std::string symbol, std::string order_type, double entry, double lot,
                  std::string status = "open") {
  TradeRecord t;
  t.trade_id = std::move(id);
  t.symbol = std::move(symbol);
  t.order_type = std::move(order_type);
  t.entry_price = entry;
  t.lot_size = lot;
  t.status = std::move(status);
  t.entry_time = "2025-03-04T10:00:00+00:00";
  t.strategy = "rsi";
  return t;
}

// The profit is given and not worked out from the prices, so a test can choose the sum it wants
// booked.
TradeRecord closed(std::string id, double pl) {
  auto t = trade(std::move(id), "EURUSD", "buy", 1.1, 0.1, "closed");
  t.profit_loss = pl;
  t.exit_price = 1.2;
  return t;
}

// Each helper takes the database lock for one statement only, so it is not held while a command
// runs.
class Trades : public testing::SimEaApp {
protected:
  // A failed assertion here leaves only the helper; the test goes on after recording the failure.
  void insert(const TradeRecord& t) { ASSERT_TRUE(app.state->db->lock()->insert_trade(t)); }
  void sql(const std::string& statement) { ASSERT_TRUE(app.state->db->lock()->connection().execute_batch(statement)); }
  // An empty result means there is no such row; value() insists that the query itself succeeded.
  std::optional<TradeRecord> stored(const std::string& id) { return app.state->db->lock()->get_trade(id).value(); }
};

// The public id depends on the kind and not on the spelling stored, so an alias and a full name
// give the same id. Text that names no kind still gets an id, and an id passes through without
// being hashed again.
TEST(PublicStrategyId, KindsAliasesIdsAndOtherNames) {
  struct Case {
    std::string_view stored, id;
  };
  const std::vector<Case> cases = {
      {"rsi", "s_5ce506592de996e2"},
      {"c07", "s_0c9e9cb15e9e1381"},
      {"qel-wave-rider", "s_0c9e9cb15e9e1381"},
      {"s_0c9e9cb15e9e1381", "s_0c9e9cb15e9e1381"},  // already an id: unchanged
      {"zigzag", "s_0a11d605491557b5"},              // no kind: the hash of the text
  };
  for (const auto& c : cases) EXPECT_EQ(public_strategy_id(c.stored), c.id) << c.stored;
}

TEST_F(Trades, ListPagesNewestEntryFirst) {
  const std::vector<std::string> strategies = {"rsi", "c07", "zigzag"};
  for (int i = 0; i < 250; ++i) {
    auto t = trade(fmt::format("t{:03}", i), i % 2 ? "EURUSD" : "XAUUSD", "buy", 1.0 + i, 0.1);
    // One trade a minute, from 00:00 for t000 to 04:09 for t249. No two entry times are equal, so
    // the newest-first order has no ties.
    t.entry_time = fmt::format("2025-03-04T{:02}:{:02}:00+00:00", i / 60, i % 60);
    // The names rotate by i % 3: t000 has rsi, t001 c07 and t002 zigzag. The checks on the last
    // rows below rely on this.
    t.strategy = strategies[static_cast<std::size_t>(i) % 3];
    insert(t);
  }
  // Without arguments the limit is 100 and the skip 0. The total counts the rows returned, not the
  // 250 stored, so the page runs from t249 down to t150.
  auto all = call("trades_get_all");
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ((*all)["limit"], 100);
  EXPECT_EQ((*all)["skip"], 0);
  EXPECT_EQ((*all)["total"], 100);
  ASSERT_EQ((*all)["trades"].size(), 100u);
  EXPECT_EQ((*all)["trades"][0]["trade_id"], "t249");
  EXPECT_EQ((*all)["trades"][99]["trade_id"], "t150");

  // Skipping the 240 newest leaves t009 to t000, fewer than the limit.
  auto tail = call("trades_get_all", R"({"skip":240})");
  ASSERT_TRUE(tail) << tail.error();
  EXPECT_EQ((*tail)["total"], 10);
  EXPECT_EQ((*tail)["trades"][9]["trade_id"], "t000");

  const auto row = (*tail)["trades"][9];
  EXPECT_EQ(row.size(), 18u) << row;
  // The two timestamps are set when the row is stored, so they are copied from the answer; the
  // other 16 fields are fixed. Symbol XAUUSD follows from the even index 0, and the stored rsi
  // comes out as its public id.
  EXPECT_EQ(row, json::parse(R"({"comment":null,"entry_price":1.0,"entry_time":"2025-03-04T00:00:00+00:00",
      "exit_price":null,"exit_time":null,"id":1,"lot_size":0.1,"mt5_order_id":null,"order_type":"buy",
      "profit_loss":null,"profit_loss_pct":null,"signal_level":null,"status":"open","strategy":"s_5ce506592de996e2",
      "symbol":"XAUUSD","trade_id":"t000","created_at":)" + row["created_at"].dump() +
                                 R"(,"updated_at":)" + row["updated_at"].dump() + "}"));
  // Rows 8 and 7 are t001 and t002: an alias and a name of no kind, both shown as ids.
  EXPECT_EQ((*tail)["trades"][8]["strategy"], "s_0c9e9cb15e9e1381");
  EXPECT_EQ((*tail)["trades"][7]["strategy"], "s_0a11d605491557b5");

  struct Case {
    std::string_view args;
    std::size_t total;
  };
  // Odd indices are EURUSD, so 125 of the 250 match. A limit of -1 lifts the cap, while 0 gives no
  // rows. An empty status is a filter that matches nothing, not an absent one. A negative skip
  // skips nothing, and an unknown key leaves the default page of 100.
  const std::vector<Case> cases = {
      {R"({"symbol":"eurusd"})", 0},          // exact comparison
      {R"({"symbol":"EURUSD","limit":-1})", 125},
      {R"({"status":""})", 0},
      {R"({"status":"open","limit":0})", 0},
      {R"({"limit":-1,"skip":-5})", 250},
      {R"({"tradeId":"t001"})", 100},         // not an argument of this command
  };
  for (const auto& c : cases) {
    auto r = call("trades_get_all", c.args);
    ASSERT_TRUE(r) << c.args << r.error();
    EXPECT_EQ((*r)["total"], c.total) << c.args;
    EXPECT_EQ((*r)["trades"].size(), c.total) << c.args;
  }
  // Negative values come back as they were sent, not as the values they act like.
  auto echoed = call("trades_get_all", R"({"limit":-1,"skip":-5})");
  EXPECT_EQ((*echoed)["limit"], -1);
  EXPECT_EQ((*echoed)["skip"], -5);

  // A fraction is refused and not cut down to 2.
  auto fraction = call("trades_get_all", R"({"limit":2.5})");
  ASSERT_FALSE(fraction);
  EXPECT_EQ(fraction.error(),
            "invalid args `limit` for command `trades_get_all`: invalid type: floating point `2.5`, expected i64");

  // Without the table the query must fail, which shows that a database error reaches the caller as
  // an error and not as an empty list.
  sql("DROP TABLE trades");
  auto failed = call("trades_get_all");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Database query failed: Database error: no such table: trades");
}

// connect_ea() is not called, so nothing is known about ticket 7. The trade must not be taken for
// vanished: it stays open, and its live fields are null.
TEST_F(Trades, OpenTradesWithoutAnExpertAdvisorAreListedAndKept) {
  auto t = trade("a", "XAUUSD", "buy", 2000, 0.25);
  t.mt5_order_id = 7;
  insert(t);
  auto r = call("trades_get_open");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["count"], 1);
  const auto& row = (*r)["trades"][0];
  EXPECT_EQ(row.size(), 20u) << row;
  EXPECT_TRUE(row["current_price"].is_null());
  EXPECT_TRUE(row["profit_loss"].is_null());
  EXPECT_TRUE(row["profit_loss_pct"].is_null());
  EXPECT_EQ(row["is_unrealized"], true);
  EXPECT_EQ(row["mt5_order_id"], 7);
  EXPECT_EQ(stored("a")->status, "open");
}

TEST_F(Trades, VanishedTicketsCloseAtTheNewestMinuteClose) {
  // The advisor reports ticket 20 alone, so tickets 10 and 11 count as gone. The newest one-minute
  // close, 2010, serves as their exit price.
  write_script(json::parse(R"({"positions":[{"ticket":20,"symbol":"XAUUSD","type":"sell","price":1990,"profit":25}],
      "candles":{"XAUUSD|1m":{"bars":[{"high":2011,"low":2009,"close":2010}]}}})"));
  auto buy = trade("buy", "XAUUSD", "buy", 2000, 0.25);
  buy.mt5_order_id = 10;
  // The entry times fix the order of the work: buy at 10:03, sell at 10:02, matched at 10:01 and
  // ticketless at the default 10:00. The rows and log events below are checked in that order.
  buy.entry_time = "2025-03-04T10:03:00+00:00";
  auto sell = trade("sell", "XAUUSD", "sell", 2020, 0.25);
  sell.mt5_order_id = 11;
  sell.entry_time = "2025-03-04T10:02:00+00:00";
  auto matched = trade("matched", "XAUUSD", "sell", 2000, 0.1);
  matched.mt5_order_id = 20;
  matched.entry_time = "2025-03-04T10:01:00+00:00";
  // The comment column carries the details of the trade as JSON. The number 5 among the voting
  // strategies is no string and is dropped, which leaves rsi and macd in the answer.
  matched.comment = R"({"sl":2010.5,"tp":1980,"strategy":"rsi","voting_strategies":["rsi",5,"macd"],"source":"auto","timeframe":"5m"})";
  auto ticketless = trade("ticketless", "XAUUSD", "buy", 2000, 0.1);
  // A comment that does not parse must not fail the command; the details it would have given
  // become null or empty, and the source falls back to auto.
  ticketless.comment = "not json";
  for (const auto& t : {buy, sell, matched, ticketless}) insert(t);
  connect_ea();

  LogCapture log;
  auto r = call("trades_get_open");
  ASSERT_TRUE(r) << r.error();
  // Two trades were closed during this call and are already missing from its answer.
  EXPECT_EQ((*r)["count"], 2);
  ASSERT_EQ((*r)["trades"].size(), 2u);
  // The position's "price" (1990) is where it opened; the newest close is where it stands.
  EXPECT_EQ((*r)["trades"][0], json::parse(R"({"current_price":2010.0,"entry_price":2000.0,
      "entry_time":"2025-03-04T10:01:00+00:00","id":3,"is_unrealized":true,"lot_size":0.1,"mt5_order_id":20,
      "order_type":"sell","profit_loss":25.0,"profit_loss_pct":-0.5,"signal_reason":null,"source":"auto",
      "status":"open","stop_loss":2010.5,"strategy":"s_5ce506592de996e2","symbol":"XAUUSD","take_profit":1980.0,
      "timeframe":"5m","top_strategies":["rsi","macd"],"trade_id":"matched"})"));
  const auto& plain = (*r)["trades"][1];
  EXPECT_EQ(plain["trade_id"], "ticketless");
  EXPECT_EQ(plain["source"], "auto");
  EXPECT_TRUE(plain["stop_loss"].is_null());
  EXPECT_TRUE(plain["take_profit"].is_null());
  EXPECT_TRUE(plain["timeframe"].is_null());
  EXPECT_EQ(plain["top_strategies"], json::array());
  // No price is shown without a ticket, even though a bar for the same symbol was fetched in this
  // call.
  EXPECT_TRUE(plain["current_price"].is_null());

  auto b = stored("buy");
  EXPECT_EQ(b->status, "closed");
  EXPECT_EQ(b->exit_price, 2010.0);
  // A rise of 10 on 0.25 lots at 100 units a lot is 250, and 10 / 2000 is 0.5 percent.
  EXPECT_EQ(b->profit_loss, 250.0);
  EXPECT_EQ(b->profit_loss_pct, 0.5);
  ASSERT_TRUE(b->exit_time);
  EXPECT_TRUE(b->exit_time->ends_with("+00:00")) << *b->exit_time;
  auto s = stored("sell");
  EXPECT_EQ(s->status, "closed");
  EXPECT_EQ(s->profit_loss, 0.25 * 10 * 100);  // a sell from 2020 to 2010
  // The percentage is taken on the entry price of 2020, about 0.495, which has no exact binary
  // form; hence the tolerance.
  EXPECT_NEAR(*s->profit_loss_pct, 10.0 / 2020 * 100, 1e-12);

  auto events = log.events("auto-closed trade (position no longer in MT5)");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].target, "kavrix_desktop::commands::trades");
  EXPECT_EQ(events[0].field("trade_id"), "buy");
  EXPECT_EQ(events[0].field("symbol"), "XAUUSD");
  // The log writes prices with five decimals, profit with two and the percentage with three.
  EXPECT_EQ(events[0].field("exit_price"), "2010.00000");
  EXPECT_EQ(events[0].field("pl"), "250.00");
  EXPECT_EQ(events[0].field("pl_pct"), "0.500");
  // One bar request for the symbol, shared by the two closes and the live row.
  EXPECT_EQ(requests("get_candles").size(), 1u);
}

TEST_F(Trades, OpenTradesShowTheNewestMinuteCloseAsTheirPrice) {
  connect_ea();
  auto opened = app.state->bridge->send_order("EURUSD", "buy", 0.1, 0.0, 0.0, std::nullopt);
  ASSERT_TRUE(opened) << opened.error().to_string();
  auto position = app.state->bridge->get_positions().value().at(0);
  const double open_price = position.find("price")->as_double();
  // Two trades share one ticket, one entered at the fill price and one at 1.05. Both match the
  // same position, but each percentage must come from its own entry.
  for (auto [id, entry] : {std::pair{"a", open_price}, std::pair{"b", 1.05}}) {
    auto t = trade(id, "EURUSD", "buy", entry, 0.1);
    t.mt5_order_id = *opened;
    insert(t);
  }
  // The market moves on: the newest bar closes 0.0125 above the fill.
  const double moved = open_price + 0.0125;
  write_script({{"candles", {{"EURUSD|1m", {{"bars", {{{"high", moved}, {"low", open_price}, {"close", moved}}}}}}}}});

  auto r = call("trades_get_open");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ((*r)["count"], 2);
  for (const auto& row : (*r)["trades"]) {
    const double entry = row["entry_price"].get<double>();
    EXPECT_EQ(row["current_price"], moved) << row["trade_id"];
    // Exact equality holds only while the command does the same operations in the same order as
    // this expression.
    EXPECT_EQ(row["profit_loss_pct"], (moved - entry) / entry * 100.0) << row["trade_id"];
  }
  // The two trades share a symbol, so one bar request serves both.
  EXPECT_EQ(requests("get_candles").size(), 1u);

  // No bar: the position's own price stands in.
  write_script({{"candles", {{"EURUSD|1m", {{"fail", "no rates"}}}}}});
  auto fallback = call("trades_get_open");
  ASSERT_TRUE(fallback) << fallback.error();
  EXPECT_EQ((*fallback)["trades"][0]["current_price"], open_price);
}

// An empty list is a real answer: the advisor holds no positions, so ticket 5 is gone. The trade
// without a ticket cannot be judged by the list and stays. Entry and close are both 1.1, so the
// booked profit is exactly 0.
TEST_F(Trades, EmptyPositionListClosesEveryTicketedTrade) {
  write_script(json::parse(R"({"positions":[],"candles":{"EURUSD|1m":{"bars":[{"high":1.2,"low":1.0,"close":1.1}]}}})"));
  auto gone = trade("gone", "EURUSD", "buy", 1.1, 1.0);
  gone.mt5_order_id = 5;
  insert(gone);
  insert(trade("kept", "EURUSD", "buy", 1.1, 1.0));
  connect_ea();
  auto r = call("trades_get_open");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["count"], 1);
  EXPECT_EQ((*r)["trades"][0]["trade_id"], "kept");
  EXPECT_EQ(stored("gone")->status, "closed");
  EXPECT_EQ(stored("gone")->profit_loss, 0.0);
}

// A failed position request differs from an empty list: nothing is known, so nothing may be
// closed. The bar is available, so a missing price cannot be what keeps the trade open.
TEST_F(Trades, UnknownPositionsCloseNothing) {
  write_script(json::parse(R"({"positions_fail":"positions unavailable",
      "candles":{"EURUSD|1m":{"bars":[{"high":1.2,"low":1.0,"close":1.1}]}}})"));
  auto t = trade("t", "EURUSD", "buy", 1.0, 1.0);
  t.mt5_order_id = 5;
  insert(t);
  connect_ea();
  auto r = call("trades_get_open");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["count"], 1);
  EXPECT_EQ(stored("t")->status, "open");
}

// The ticket has vanished, but a close needs an exit price. Until one can be had, the trade stays
// open and listed, and each later call tries again.
TEST_F(Trades, TradeWithoutAPriceStaysOpenUntilABarComes) {
  write_script(json::parse(R"({"positions":[],"candles":{"XAUUSD|1m":{"fail":"no rates"}}})"));
  auto t = trade("t", "XAUUSD", "buy", 2000, 0.25);
  t.mt5_order_id = 5;
  insert(t);
  connect_ea();
  LogCapture log;
  // A refused bar request and an answer without bars must both count as having no price.
  for (const char* series : {R"({"fail":"no rates"})", R"({"empty":true})"}) {
    write_script(json::parse(R"({"positions":[],"candles":{"XAUUSD|1m":)" + std::string(series) + "}}"));
    auto r = call("trades_get_open");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["count"], 1) << series;
    EXPECT_TRUE((*r)["trades"][0]["profit_loss"].is_null());
    EXPECT_EQ(stored("t")->status, "open") << series;
  }
  EXPECT_TRUE(log.events("auto-closed trade (position no longer in MT5)").empty());

  write_script(json::parse(R"({"positions":[],"candles":{"XAUUSD|1m":{"bars":[{"high":2011,"low":2009,"close":2010}]}}})"));
  auto r = call("trades_get_open");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["count"], 0);
  EXPECT_EQ(stored("t")->exit_price, 2010.0);
  // The capture has run since before the loop, so a count of one covers all three calls.
  EXPECT_EQ(log.events("auto-closed trade (position no longer in MT5)").size(), 1u);
}

TEST_F(Trades, RefusedCloseLogsNoAutoClose) {
  write_script(json::parse(R"({"positions":[],"candles":{"XAUUSD|1m":{"bars":[{"high":2011,"low":2009,"close":2010}]}}})"));
  auto t = trade("t", "XAUUSD", "buy", 2000, 0.25);
  t.mt5_order_id = 5;
  insert(t);
  // The trigger makes every update of the table fail while reads still work, so the close is
  // attempted and refused by the database.
  sql("CREATE TRIGGER no_update BEFORE UPDATE ON trades BEGIN SELECT RAISE(ABORT, 'trades are read-only'); END");
  connect_ea();
  LogCapture log;
  auto r = call("trades_get_open");
  ASSERT_TRUE(r) << r.error();
  // The trade is left out of the answer although its row is still open; the log must not claim a
  // close that was not stored.
  EXPECT_EQ((*r)["count"], 0);
  EXPECT_EQ(stored("t")->status, "open");
  EXPECT_TRUE(log.events("auto-closed trade (position no longer in MT5)").empty());
}

TEST_F(Trades, ResetBooksTheClosedTradesIntoTheLedger) {
  // With no trades and an empty ledger the sums are 0.0 and not null.
  auto empty = call("commission_get_balance");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, json::parse(R"({"current_commission":0.0,"current_profit":0.0,"ledger_commission":0.0,
      "ledger_profit":0.0,"total_commission":0.0,"total_profit":0.0})"));
  EXPECT_EQ(*call("commission_get_history"), json::parse(R"({"entries":[]})"));

  // The net profit is 120 - 20 = 100 and the commission a tenth of it, 10. The open trade adds
  // nothing.
  insert(closed("win", 120.0));
  insert(closed("loss", -20.0));
  insert(trade("open", "EURUSD", "buy", 1.1, 0.1));
  auto before = call("commission_get_balance");
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ((*before)["current_profit"], 100.0);
  EXPECT_EQ((*before)["current_commission"], 10.0);
  EXPECT_EQ((*before)["total_profit"], 100.0);

  LogCapture log;
  auto reset = call("trades_reset_history");
  ASSERT_TRUE(reset) << reset.error();
  EXPECT_EQ(*reset, json::parse(R"({"deleted":2,"snapshotted_profit":100.0,"snapshotted_commission":10.0})"));
  auto events = log.events("trade history reset — profit snapshotted to commission ledger");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].field("deleted"), "2");
  EXPECT_EQ(events[0].field("net_profit"), "100.00");
  EXPECT_EQ(events[0].field("commission"), "10.00");

  // The reset moves the amounts from the current to the ledger fields, so the totals stay at 100
  // and 10.
  auto balance = call("commission_get_balance");
  ASSERT_TRUE(balance) << balance.error();
  EXPECT_EQ(*balance, json::parse(R"({"current_commission":0.0,"current_profit":0.0,"ledger_commission":10.0,
      "ledger_profit":100.0,"total_commission":10.0,"total_profit":100.0})"));
  auto history = call("commission_get_history");
  ASSERT_TRUE(history) << history.error();
  ASSERT_EQ((*history)["entries"].size(), 1u);
  auto entry = (*history)["entries"][0];
  EXPECT_EQ(entry.size(), 6u);
  EXPECT_EQ(entry["reason"], "trade_history_reset");
  EXPECT_EQ(entry["trades_cleared"], 2);
  EXPECT_EQ(entry["net_profit"], 100.0);
  EXPECT_EQ(entry["commission"], 10.0);
  // Only closed trades are deleted; the open one survives the reset.
  EXPECT_TRUE(stored("open"));
  EXPECT_FALSE(stored("win"));
}

TEST_F(Trades, ResetRoundsItsAnswerToCentsAndBooksUnrounded) {
  struct Case {
    std::optional<double> profit;  // none: no closed trade
    double shown_profit, shown_commission;
    std::int64_t deleted;
  };
  // 12.345 shows as 12.35, and its commission of 1.2345 as 1.23. 1.005 lies just below its decimal
  // value in binary and shows as 1.0. A loss earns no commission. A closed trade with zero profit
  // is still deleted and booked, while a reset without closed trades books nothing.
  const std::vector<Case> cases = {
      {12.345, 12.35, 1.23, 1}, {1.005, 1.0, 0.1, 1}, {-45.678, -45.68, 0.0, 1},
      {0.05, 0.05, 0.01, 1},    {0.0, 0.0, 0.0, 1},   {std::nullopt, 0.0, 0.0, 0},
  };
  int n = 0;
  std::size_t booked = 0;
  for (const auto& c : cases) {
    const std::string row = c.profit ? std::to_string(*c.profit) : "none";
    // Each reset clears the trade of its case, so the next sum starts from nothing; the ledger
    // keeps growing.
    if (c.profit) insert(closed("t" + std::to_string(n++), *c.profit));
    auto r = call("trades_reset_history");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["deleted"], c.deleted) << row;
    EXPECT_EQ((*r)["snapshotted_profit"], c.shown_profit) << row;
    EXPECT_EQ((*r)["snapshotted_commission"], c.shown_commission) << row;
    if (c.profit) ++booked;
    auto history = app.state->db->lock()->commission_history().value();
    ASSERT_EQ(history.size(), booked) << row;
    if (c.profit) {
      // The newest entry is found by its highest id, so the check does not depend on the order of
      // the history.
      const auto newest = std::ranges::max_element(history, {}, &qz::core::CommissionEntry::id);
      EXPECT_EQ(newest->net_profit, *c.profit) << row;
      EXPECT_EQ(newest->commission, commission_on(*c.profit)) << row;
    }
  }
}

// Booking and deleting must succeed or fail together. If an entry stayed behind after a refused
// delete, the next reset would book the same profit twice.
TEST_F(Trades, FailedDeleteBooksNothing) {
  insert(closed("win", 50.0));
  sql("CREATE TRIGGER no_delete BEFORE DELETE ON trades BEGIN SELECT RAISE(ABORT, 'trades are kept'); END");
  auto r = call("trades_reset_history");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to reset trades: Database error: trades are kept");
  EXPECT_TRUE(app.state->db->lock()->commission_history().value().empty());
  EXPECT_TRUE(stored("win"));

  sql("DROP TRIGGER no_delete");
  ASSERT_TRUE(call("trades_reset_history"));
  auto history = app.state->db->lock()->commission_history().value();
  // One entry after the retry shows that the refused attempt left no trace.
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].net_profit, 50.0);
}

// Each command puts its own text before the same database error, so the caller can tell which step
// failed.
TEST_F(Trades, LedgerReadFailures) {
  sql("DROP TABLE commission_ledger");
  auto balance = call("commission_get_balance");
  ASSERT_FALSE(balance);
  EXPECT_EQ(balance.error(), "Failed to read ledger: Database error: no such table: commission_ledger");
  auto history = call("commission_get_history");
  ASSERT_FALSE(history);
  EXPECT_EQ(history.error(), "Failed to read ledger history: Database error: no such table: commission_ledger");
  insert(closed("win", 50.0));
  auto reset = call("trades_reset_history");
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error(), "Failed to snapshot commission: Database error: no such table: commission_ledger");
  // A reset that cannot write the ledger must not delete the trades, or their profit would be
  // lost.
  EXPECT_TRUE(stored("win"));
}

}  // namespace
}  // namespace kavrix::desktop

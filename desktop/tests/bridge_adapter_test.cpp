// The broker adapter over a real bridge server, the simulated expert advisor
// (or a plain socket peer for replies it never sends) and a real SQLite file.

#include "kavrix_desktop/bridge_adapter.hpp"

#include "qz_bridge/calendar_cache.hpp"
#include "qz_core/db/sqlite.hpp"
#include "qz_core/guarded.hpp"
#include "qz_core/json.hpp"

#include "qz_bridge/testing/sim_terminal.hpp"
#include "qz_bridge/testing/test_peer.hpp"
#include "qz_core/testing/db_rows.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace std::chrono_literals;
namespace core = qz::core;
namespace engine = qz::engine;
namespace json = qz::core::json;
using kavrix::desktop::BridgeAdapter;
using qz::bridge::testing::has_action;
using qz::bridge::testing::id_of;
using qz::bridge::testing::read_lines;
using qz::bridge::testing::reply_line;
using qz::bridge::testing::requests_of;
using qz::bridge::testing::SimTerminal;
using qz::bridge::testing::without_id;

namespace {

// 2025-03-14 12:00:00 UTC, a Friday.
const core::Timestamp kNow = std::chrono::sys_days{std::chrono::year{2025} / 3 / 14} + 12h;

// Drives the adapter through its public calls and checks each effect where it lands: the returned
// value or error text, the request lines the terminal side received, the rows in the database file
// and the captured log events. The fixture builds one adapter over the base class's server and a
// database shared behind a lock, with the clock fixed at kNow so that times and windows come out
// exact. The terminal side is started separately, by a test or a derived fixture, so a test that
// starts none runs with no expert advisor connected. Expected values must be recomputed if kNow
// changes.
class Adapter : public SimTerminal {
protected:
  void SetUp() override {
    SimTerminal::SetUp();
    // An ASSERT that fails inside the base SetUp returns from that function alone, so without this
    // check the setup would go on with a server or directory that may not exist.
    if (HasFatalFailure()) return;
    auto db = core::Database::open(dir.file("kavrix.db"));
    ASSERT_TRUE(db.has_value()) << db.error().to_string();
    database = std::make_shared<core::Guarded<core::Database>>(std::move(*db));
    adapter = std::make_unique<BridgeAdapter>(server, database);
    // Entry and exit times, the hour and weekday of the statistics and the minutes to a news event
    // all come from this clock. At kNow they are 12:00 UTC, hour 12 and weekday 5.
    adapter->set_clock([] { return kNow; });
  }

  // The reverse of the setup order: the adapter goes first because it was built on the server that
  // the base class tears down next, and the database, which the adapter also uses, is let go last.
  void TearDown() override {
    adapter.reset();
    SimTerminal::TearDown();
    database.reset();
  }

  // The lock returned here is a temporary that lives until the end of the return expression, so
  // the whole query runs under it. Each row comes back as one string with its columns joined by a
  // bar, such as "EURUSD|rsi|12|5".
  std::vector<std::string> db_rows(const std::string& sql) {
    return qz::core::testing::rows_of(database->lock()->connection(), sql);
  }

  // Symbol, strategy and lot size are the same for each trade, so tests tell statistics rows apart
  // by the timeframe inside the metadata. That text is stored as the row's comment, where
  // record_trade later looks for the timeframe.
  engine::OpenedTrade opened(std::string trade_id, std::string metadata) {
    return {std::move(trade_id), "EURUSD", "bot-1", "buy", 1.085, 0.1, "rsi", "oversold", 4711, std::move(metadata)};
  }

  std::shared_ptr<core::Guarded<core::Database>> database;
  std::unique_ptr<BridgeAdapter> adapter;
};

// The tests that start the simulated expert advisor (Python).
class AdapterWithSimEa : public Adapter {};

// ---------------------------------------------------------------- orders

TEST_F(AdapterWithSimEa, OrderVolumesAreSnappedToTheSymbolsRules) {
  start_sim({"--symbols", "EURUSD,US30"});
  struct Case {
    std::string symbol;
    double volume;
    std::string sent;
  };
  // Each symbol has a case for rounding and one for the minimum. For EURUSD 0.037 goes to the
  // nearest step, 0.04, where cutting off would give 0.03, and 0.001 is raised to 0.01 instead of
  // rounding to zero. US30 works in tenths: 0.001 becomes 0.1 and 0.26 becomes 0.3.
  for (const Case& c : std::vector<Case>{{"EURUSD", 0.037, "\"volume\":0.04"},
                                         {"EURUSD", 0.001, "\"volume\":0.01"},
                                         {"US30", 0.001, "\"volume\":0.1"},
                                         {"US30", 0.26, "\"volume\":0.3"}}) {
    auto ticket = adapter->send_order(core::SignalAction::Buy, c.symbol, c.volume, 0.0, 0.0);
    ASSERT_TRUE(ticket.has_value()) << c.symbol << " " << c.volume << ": " << ticket.error().to_string();
    auto orders = requests_of(request_log(), "send_order");
    ASSERT_FALSE(orders.empty());
    EXPECT_NE(orders.back().find(c.sent), std::string::npos) << c.symbol << " " << c.volume << ": " << orders.back();
  }
  auto last = requests_of(request_log(), "send_order").back();
  // Comparing the whole line, less its changing id, also catches an extra or missing member. The
  // side is sent twice, as order_type and as type, and zero stops are written out as 0.0 instead
  // of being left out.
  EXPECT_EQ(without_id(last), R"({"action":"send_order","order_type":"buy","stop_loss":0.0,"symbol":"US30",)"
                              R"("take_profit":0.0,"type":"buy","volume":0.3})");
  auto logged = logs.events("sending order to EA");
  ASSERT_EQ(logged.size(), 4u);
  EXPECT_EQ(logged[0].field("raw_volume"), "0.037");
  EXPECT_EQ(logged[0].field("normalized_volume"), "0.04");
  // The log event comes from the server's target, not the adapter's, which shows that the volume
  // is snapped in the bridge below the adapter.
  EXPECT_EQ(logged[0].target, "qz_bridge::server");

  auto positions = adapter->get_positions();
  ASSERT_TRUE(positions.has_value());
  EXPECT_EQ(positions->size(), 4u);
}

TEST_F(AdapterWithSimEa, HoldAndEmptySymbolSendNothing) {
  start_sim({"--symbols", "EURUSD"});
  // The log may already hold requests from the connection itself, so the test compares line counts
  // before and after instead of expecting an empty log.
  const auto before = read_lines(request_log()).size();
  auto hold = adapter->send_order(core::SignalAction::Hold, "EURUSD", 0.1, 0.0, 0.0);
  ASSERT_FALSE(hold.has_value());
  EXPECT_EQ(hold.error().to_string(), "Invalid config: Cannot place order for Hold action");
  // A symbol made up of only spaces and a slash is refused just like an empty one, before anything
  // goes to the terminal.
  for (std::string_view empty : {"", " / "}) {
    auto r = adapter->send_order(core::SignalAction::Sell, empty, 0.1, 0.0, 0.0);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), "Invalid config: Cannot place order without a symbol");
  }
  EXPECT_EQ(read_lines(request_log()).size(), before);
}

TEST_F(Adapter, TicketOfTheOrderReply) {
  // Counts the orders answered so far and picks the reply for the next one. The index is not
  // checked against the list, so the five replies must match the five send_order calls below;
  // another order needs another reply.
  std::atomic<int> order{0};
  const std::vector<std::string> replies = {R"({"ticket":5,"order_id":"77"})", R"({"order_id":"-3"})",
                                            R"({"ticket":5,"order_id":"x7"})", R"({})", R"({"price":1.1})"};
  start_peer([&](const std::string& line) -> std::optional<std::string> {
    if (has_action(line, "get_symbols")) return reply_line(id_of(line), R"(["EURUSD"])");
    // Refusing the symbol information leaves no volume rules to snap to, which the volume check at
    // the end of the test relies on.
    if (has_action(line, "get_symbol_info")) {
      return "{\"id\":\"" + id_of(line) + "\",\"success\":false,\"error\":\"Symbol not found: EURUSD\"}";
    }
    return reply_line(id_of(line), replies[static_cast<std::size_t>(order++)]);
  });
  auto t1 = adapter->send_order(core::SignalAction::Buy, "EURUSD", 0.037, 1.0, 1.2);
  ASSERT_TRUE(t1.has_value()) << t1.error().to_string();
  // A readable order_id wins over ticket, even as a string: "77" beats 5, and "-3" is accepted
  // with its sign. With "x7" the number cannot be read, so the third order falls back to ticket 5.
  EXPECT_EQ(*t1, 77);
  auto t2 = adapter->send_order(core::SignalAction::Sell, "EURUSD", 0.037, 1.2, 1.0);
  ASSERT_TRUE(t2.has_value());
  EXPECT_EQ(*t2, -3);
  auto t3 = adapter->send_order(core::SignalAction::Sell, "EURUSD", 0.037, 1.2, 1.0);
  ASSERT_TRUE(t3.has_value());
  EXPECT_EQ(*t3, 5);
  // The last two replies, an empty object and one with just a price, report success but carry no
  // ticket. Both must become errors, since the caller would have no number by which to manage the
  // position.
  for (int i = 0; i < 2; ++i) {
    auto none = adapter->send_order(core::SignalAction::Buy, "EURUSD", 0.037, 0.0, 0.0);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().to_string(), "MT5 error: order result without ticket");
  }
  // Without symbol information the caller's volume goes out unchanged.
  for (const auto& line : peer->received()) {
    // Volume is the last member of the line, so the closing brace in the search text pins the end
    // of the number; a value such as 0.0371 would not match.
    if (has_action(line, "send_order")) {
      EXPECT_NE(line.find("\"volume\":0.037}"), std::string::npos) << line;
    }
  }
}

TEST_F(AdapterWithSimEa, OrderRefusalsReachTheEngineAsTheTerminalWroteThem) {
  start_sim({"--symbols", "EURUSD", "--no-money"});
  auto r = adapter->send_order(core::SignalAction::Buy, "EURUSD", 0.1, 0.0, 0.0);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "MT5 error: Order failed: not enough money (code: 10019)");
  // Besides the terminal's text the error carries a classified reason, so a caller can tell a lack
  // of money from other refusals without searching the message.
  EXPECT_EQ(r.error().reason(), core::CoreError::Reason::NotEnoughMoney);
}

TEST_F(AdapterWithSimEa, OrderWithoutTicketFromTheSimulator) {
  start_sim({"--symbols", "EURUSD", "--order-without-ticket"});
  auto r = adapter->send_order(core::SignalAction::Buy, "EURUSD", 0.1, 0.0, 0.0);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "MT5 error: order result without ticket");
}

TEST_F(AdapterWithSimEa, PartialCloseTakesThePieceAndStopChangesStayLocal) {
  start_sim({"--symbols", "EURUSD"});
  auto ticket = adapter->send_order(core::SignalAction::Sell, "EURUSD", 0.5, 0.0, 0.0);
  ASSERT_TRUE(ticket.has_value()) << ticket.error().to_string();
  const auto before = read_lines(request_log()).size();
  // Changing the stop succeeds without a request: the line count taken just before is still the
  // same afterwards. The missing spread is likewise answered without asking the terminal.
  ASSERT_TRUE(adapter->modify_position_sl(*ticket, 1.2).has_value());
  EXPECT_EQ(adapter->current_spread_pips(), std::nullopt);
  EXPECT_EQ(read_lines(request_log()).size(), before);

  auto closed = adapter->close_partial("EURUSD", *ticket, 0.1);
  ASSERT_TRUE(closed.has_value()) << closed.error().to_string();
  // 0.5 lots less the closed 0.1 leave 0.4, compared with a tolerance for floating-point rounding.
  // The checks that follow show that no full close was sent and that the position is still open.
  EXPECT_DOUBLE_EQ(closed->remaining_volume, 0.4);
  ASSERT_EQ(requests_of(request_log(), "close_partial").size(), 1u);
  EXPECT_TRUE(requests_of(request_log(), "close_position").empty());
  auto open = adapter->get_positions();
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(open->size(), 1u);
}

TEST_F(AdapterWithSimEa, AnOlderExpertAdvisorClosesTheWholePositionOnAPartial) {
  start_sim({"--symbols", "EURUSD", "--no-close-partial"});
  auto ticket = adapter->send_order(core::SignalAction::Sell, "EURUSD", 0.5, 0.0, 0.0);
  ASSERT_TRUE(ticket.has_value()) << ticket.error().to_string();

  auto closed = adapter->close_partial("EURUSD", *ticket, 0.1);
  ASSERT_TRUE(closed.has_value()) << closed.error().to_string();
  // The refused partial is followed by a full close, so 0.1 was asked for but nothing of the 0.5
  // remains. The call still succeeds, and remaining_volume is how the caller learns that the
  // position is gone.
  EXPECT_EQ(closed->remaining_volume, 0.0);
  EXPECT_EQ(requests_of(request_log(), "close_partial").size(), 1u);
  ASSERT_EQ(requests_of(request_log(), "close_position").size(), 1u);
  auto open = adapter->get_positions();
  ASSERT_TRUE(open.has_value());
  EXPECT_TRUE(open->empty());

  auto again = adapter->close_position("EURUSD", *ticket);
  ASSERT_FALSE(again.has_value());
  // Closing a position that no longer exists is an error, but one that is_position_missing_error
  // recognises, so the engine can tell it from a close that failed.
  EXPECT_TRUE(engine::is_position_missing_error(again.error())) << again.error().to_string();
}

// ---------------------------------------------------------------- account and positions

TEST_F(Adapter, AccountSnapshotAndPositionTickets) {
  EXPECT_EQ(adapter->get_account(), std::nullopt);  // no expert advisor: none, silently
  // Unlike the account, which is simply absent, a position list that cannot be fetched is an
  // error. An empty list would read as if no position were open.
  EXPECT_FALSE(adapter->get_positions().has_value());

  start_peer([](const std::string& line) -> std::optional<std::string> {
    if (has_action(line, "get_account_info")) {
      return reply_line(id_of(line), R"({"login":7001,"leverage":500,"balance":1000.0,"equity":1012.5,)"
                                     R"("margin":20.0,"margin_free":992.5,"margin_level":5062.5,"profit":12.5,)"
                                     R"("server":"Demo","currency":"USD","name":"A","company":"B"})");
    }
    if (has_action(line, "get_positions")) {
      // One unusable entry does not spoil the list. Integers that fit 64 signed bits are kept,
      // here 1 and -7, while the string "2", the bare 3, the fraction 4.5 and
      // 18446744073709551615, which is too large, are dropped.
      return reply_line(id_of(line), R"([{"ticket":1},{"ticket":"2"},3,{"ticket":4.5},{"ticket":-7},)"
                                     R"({"ticket":18446744073709551615}])");
    }
    return reply_line(id_of(line), "[]");
  });
  // The snapshot holds free margin, margin level, leverage and equity, in that order. The four
  // numbers all differ, so two swapped fields would show.
  EXPECT_EQ(adapter->get_account(), (engine::AccountSnapshot{992.5, 5062.5, 500, 1012.5}));
  auto tickets = adapter->get_positions();
  ASSERT_TRUE(tickets.has_value());
  EXPECT_EQ(*tickets, (std::vector<std::int64_t>{1, -7}));
}

// ---------------------------------------------------------------- trade store

TEST_F(Adapter, InsertTradeStoresAnOpenRowAtTheCurrentTime) {
  ASSERT_TRUE(adapter->insert_trade(opened("t-1", R"({"timeframe":"15m"})")).has_value());
  auto row = database->lock()->get_trade("t-1");
  ASSERT_TRUE(row.has_value());
  // The result is nested: the outer check says that the query ran, the inner one that a row with
  // this id was found.
  ASSERT_TRUE(row->has_value());
  const core::TradeRecord& t = **row;
  EXPECT_EQ(t.status, "open");
  EXPECT_EQ(t.entry_time, "2025-03-14T12:00:00+00:00");
  EXPECT_EQ(t.order_type, "buy");
  EXPECT_EQ(t.lot_size, 0.1);
  EXPECT_EQ(t.bot_id, "bot-1");
  EXPECT_EQ(t.signal_reason, "oversold");
  EXPECT_EQ(t.comment, R"({"timeframe":"15m"})");
  EXPECT_EQ(t.mt5_order_id, 4711);
  EXPECT_EQ(t.exit_price, std::nullopt);

  // A second insert under the same trade id fails with a database error instead of replacing the
  // first row.
  auto again = adapter->insert_trade(opened("t-1", "{}"));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), core::CoreError::Kind::Database);
}

TEST_F(Adapter, RecordTradeCountsTheCloseReason) {
  struct Case {
    std::string reason;
    double profit;
    std::string counts;  // wins|losses|sl_hits|tp_hits|trailing_hits|timeout_hits
  };
  // The sign of the profit decides win or loss, and a result of exactly 0.0 counts as neither. The
  // reason picks the hit column and is matched with its case, so "Stop_Loss" is not a stop hit and
  // lands in timeout_hits.
  const std::vector<Case> cases = {
      {"stop_loss", -20.0, "0|1|1|0|0|0"},    {"take_profit", 35.5, "1|0|0|1|0|0"},
      {"trailing_stop", 4.0, "1|0|0|0|1|0"},  {"smart_timeout", 0.0, "0|0|0|0|0|1"},
      {"Stop_Loss", -1.0, "0|1|0|0|0|1"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "t-" + std::to_string(++n);
    const std::string tf = "tf" + std::to_string(n);  // one statistics row per case
    ASSERT_TRUE(adapter->insert_trade(opened(id, R"({"sl":1.08,"timeframe":")" + tf + "\"}")).has_value());
    ASSERT_TRUE(adapter->record_trade(id, c.reason, 1.09, c.profit, 0.5).has_value()) << c.reason;
    auto rows = db_rows("SELECT wins, losses, sl_hits, tp_hits, trailing_hits, timeout_hits FROM strategy_performance "
                        "WHERE timeframe = '" + tf + "'");
    ASSERT_EQ(rows.size(), 1u) << c.reason;
    EXPECT_EQ(rows[0], c.counts) << c.reason;
  }
  // Entered Friday 12:00 UTC.
  EXPECT_EQ(db_rows("SELECT DISTINCT symbol, strategy, hour_utc, day_of_week FROM strategy_performance"),
            std::vector<std::string>{"EURUSD|rsi|12|5"});
  auto closed = database->lock()->get_trade("t-1");
  ASSERT_TRUE(closed.has_value() && closed->has_value());
  EXPECT_EQ((*closed)->status, "closed");
  EXPECT_EQ((*closed)->exit_time, "2025-03-14T12:00:00+00:00");
  EXPECT_EQ((*closed)->profit_loss, -20.0);
  auto debug = logs.events("recorded strategy performance");
  ASSERT_FALSE(debug.empty());
  EXPECT_EQ(debug[0].field("reason"), "stop_loss");
  EXPECT_EQ(debug[0].field("dow"), "5");
}

TEST_F(Adapter, RecordTradeReadsTimeframeAndEntryHourFromTheRow) {
  // A row written elsewhere: entry time with its own offset, comment not JSON.
  core::TradeRecord row;
  row.trade_id = "legacy";
  row.symbol = "XAUUSD";
  row.order_type = "sell";
  row.entry_price = 2000.0;
  row.lot_size = 0.01;
  row.entry_time = "2025-03-15T01:30:00+02:00";  // Saturday 01:30 there, Friday 23:30 UTC
  row.strategy = "wave";
  row.comment = "not json";
  // Inserted straight into the database, because the adapter's own insert would stamp the entry
  // time from its clock.
  ASSERT_TRUE(database->lock()->insert_trade(row).has_value());
  ASSERT_TRUE(adapter->record_trade("legacy", "take_profit", 1990.0, 10.0, 0.5).has_value());
  // Hour and weekday are taken as written in the entry time, without applying its offset: Saturday
  // 01:30 gives 1 and 6. A comment that is not JSON leaves the timeframe empty and does not stop
  // the trade from being counted.
  EXPECT_EQ(db_rows("SELECT timeframe, hour_utc, day_of_week, tp_hits FROM strategy_performance"),
            std::vector<std::string>{"|1|6|1"});

  // An entry time that does not read: hour and weekday of now.
  row.trade_id = "odd";
  row.entry_time = "yesterday";
  row.comment = R"({"timeframe":5})";
  ASSERT_TRUE(database->lock()->insert_trade(row).has_value());
  // The negative profit makes this the one row with a loss, which is how the next query tells it
  // from the legacy trade. Its timeframe is a number, not a string, so it is stored as empty.
  ASSERT_TRUE(adapter->record_trade("odd", "x", 1990.0, -1.0, -0.1).has_value());
  EXPECT_EQ(db_rows("SELECT timeframe, hour_utc, day_of_week FROM strategy_performance WHERE losses = 1"),
            std::vector<std::string>{"|12|5"});
}

TEST_F(Adapter, RecordTradeOfAnUnknownTradeFailsAndCountsNothing) {
  auto r = adapter->record_trade("missing", "stop_loss", 1.0, -5.0, -0.1);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "Database error: Trade not found: missing");
  // The trade lookup fails before anything is counted, so an unknown id leaves the statistics
  // untouched.
  EXPECT_TRUE(db_rows("SELECT id FROM strategy_performance").empty());
}

TEST_F(Adapter, StatisticsFailureStillClosesTheTrade) {
  ASSERT_TRUE(adapter->insert_trade(opened("t-1", "{}")).has_value());
  // Removing just the statistics table breaks one half of record_trade while the trades table
  // still works. Closing the trade decides the result; the lost statistics show up as a single
  // warning.
  ASSERT_TRUE(database->lock()->connection().execute_batch("DROP TABLE strategy_performance").has_value());
  ASSERT_TRUE(adapter->record_trade("t-1", "stop_loss", 1.0, -5.0, -0.1).has_value());
  auto warn = logs.events("failed to record strategy performance");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0].field("trade_id"), "t-1");
  EXPECT_EQ(warn[0].field("error"), "Database error: record_trade: no such table: strategy_performance");
  EXPECT_EQ((*database->lock()->get_trade("t-1"))->status, "closed");

  // Weights from a failing store: empty, never an error.
  EXPECT_TRUE(adapter->best_strategies_for("EURUSD", 12, 5).empty());
}

TEST_F(Adapter, BestStrategiesForComesFromTheStatistics) {
  for (int i = 0; i < 6; ++i) {
    const std::string id = "w-" + std::to_string(i);
    ASSERT_TRUE(adapter->insert_trade(opened(id, R"({"timeframe":"1h"})")).has_value());
    ASSERT_TRUE(adapter->record_trade(id, "take_profit", 1.1, 10.0, 1.0).has_value());
  }
  auto weights = adapter->best_strategies_for("EURUSD", 12, 5);
  ASSERT_EQ(weights.size(), 1u);
  EXPECT_TRUE(weights.contains("rsi"));
  // Weights belong to an hour and weekday: the six wins entered at hour 12 say nothing about hour
  // 13 of the same day.
  EXPECT_TRUE(adapter->best_strategies_for("EURUSD", 13, 5).empty());
}

// ---------------------------------------------------------------- news

class AdapterNews : public Adapter {
protected:
  // Every calendar request is answered with the current `events` (server clock, offset 7200).
  void SetUp() override {
    Adapter::SetUp();
    // The calendar cache gets its own clock, real time plus shift seconds, so a test can make
    // cached events stale without waiting. The adapter's clock stays at kNow, which keeps the
    // distance to each event fixed.
    server->calendar_cache().set_clock([this] { return std::chrono::steady_clock::now() + shift.load() * 1s; });
    start_peer([this](const std::string& line) -> std::optional<std::string> {
      if (has_action(line, "get_symbols")) return reply_line(id_of(line), R"(["EURUSD","XAUUSDm"])");
      // The test thread replaces the events through calendar() while this handler may be answering
      // a request, so both sides take the mutex.
      std::lock_guard lock(mutex);
      return reply_line(id_of(line), R"({"gmt_offset":7200,"events":[)" + events + "]}");
    });
  }

  // Each call moves the cache clock a further 300 seconds ahead, and the shifts add up, so several
  // calendars can be served one after the other in the same test.
  void calendar(std::string json_events) {
    std::lock_guard lock(mutex);
    events = std::move(json_events);
    shift += 300;  // the next request fetches
  }

  static std::string event(std::string time, std::string currency = "USD", std::string impact = "high") {
    return R"({"time":")" + time + R"(","currency":")" + currency + R"(","impact":")" + impact +
           R"(","name":"CPI","actual":null,"forecast":3.1,"previous":3.0})";
  }

  std::mutex mutex;
  std::string events;
  // Atomic because the cache clock reads it without taking the mutex that guards events.
  std::atomic<int> shift{0};
};

TEST_F(AdapterNews, BufferWindowInUtcWithTheServerOffset) {
  struct Case {
    std::string server_time;  // now is 14:00:00 on the server's clock
    bool allowed;
  };
  // The server runs 7200 seconds ahead of UTC, so 14:30 there is 12:30 UTC, 30 minutes after now.
  // Both edges of the buffer block: 30 and -30 minutes are refused, 31 and -31 pass.
  for (const Case& c : std::vector<Case>{{"2025.03.14 14:30:00", false},
                                         {"2025.03.14 13:30:00", false},
                                         {"2025.03.14 14:31:00", true},
                                         {"2025.03.14 13:29:00", true}}) {
    calendar(event(c.server_time));
    auto allowed = adapter->news_block_check("EURUSD", 30, "high");
    ASSERT_TRUE(allowed.has_value()) << allowed.error().to_string();
    EXPECT_EQ(*allowed, c.allowed) << c.server_time;
  }
  auto blocks = logs.events("news event within buffer window — blocking trade");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].field("minutes_away"), "30");
  EXPECT_EQ(blocks[1].field("minutes_away"), "-30");
  EXPECT_EQ(blocks[0].field("event_time"), "2025.03.14 14:30:00");
  EXPECT_EQ(blocks[0].field("symbol"), "EURUSD");
  EXPECT_EQ(blocks[0].target, "kavrix_desktop::bridge_adapter");

  // The buffer of 30 minutes asks one hour either way, widened to the minimum fetch.
  auto sent = peer->received();
  std::vector<std::string> calendar_lines;
  for (const auto& l : sent) {
    if (has_action(l, "get_calendar_events")) calendar_lines.push_back(without_id(l));
  }
  ASSERT_FALSE(calendar_lines.empty());
  // Just the hours ahead are raised, from 1 to 6; the hours back stay at 1.
  EXPECT_EQ(calendar_lines[0], R"({"action":"get_calendar_events","hours_ahead":6,"hours_back":1})");
}

TEST_F(AdapterNews, ThresholdCurrencyAndUnreadableTimes) {
  calendar(event("2025.03.14 14:10:00", "JPY") + "," + event("2025.03.14 14:10:00", "usd", "medium"));
  // The yen is not part of EURUSD and the dollar event is below the threshold, so trading is
  // allowed. Writing "High" shows that the threshold ignores case, and the next check, blocked by
  // "usd", shows the same for the currency.
  EXPECT_EQ(adapter->news_block_check("EURUSD", 30, "High"), true);
  EXPECT_EQ(adapter->news_block_check("EURUSD", 30, "medium"), false);
  EXPECT_EQ(adapter->news_block_check("US30", 30, "high"), false);  // no currency filter: JPY counts

  // A time written with dashes may block, and is dropped from the engine's events.
  calendar(event("2025-03-14 23:00:00", "EUR"));
  // Read as a time, 23:00 would be nine hours away and far outside the buffer. As its distance
  // cannot be worked out, the event blocks anyway, and the log entry has no minutes_away.
  EXPECT_EQ(adapter->news_block_check("EURUSD", 30, "high"), false);
  auto blocks = logs.events("news event within buffer window — blocking trade");
  EXPECT_EQ(blocks.back().field("minutes_away"), "<absent>");
  auto events = adapter->calendar_events_for("EURUSD", 0, 0);
  ASSERT_TRUE(events.has_value());
  EXPECT_TRUE(events->empty());
}

TEST_F(AdapterNews, CalendarEventsForTheEngine) {
  calendar(event("2025.03.14 16:00:00") + "," + event("2025.03.14 13:00:00", "EUR", "medium") + "," +
           event("2025.03.14 15:00:00", "USD", "low") + "," + event("2025.03.14 15:00:00", "GBP"));
  auto events = adapter->calendar_events_for("eurusd", 0, 0);
  ASSERT_TRUE(events.has_value()) << events.error().to_string();
  // The low-impact event and the one for GBP are left out, and the lower-case symbol still matches
  // EUR and USD. The other two keep the order in which they were sent, although the second is
  // earlier.
  ASSERT_EQ(events->size(), 2u);
  // 16:00 on the server is 14:00 UTC, 120 minutes after now. The null actual value becomes an
  // absent one, not zero.
  EXPECT_EQ((*events)[0], (engine::NewsEvent{"CPI", "USD", "high", std::nullopt, 3.1, 3.0, 120}));
  EXPECT_EQ((*events)[1].minutes_until, -60);
}

TEST_F(AdapterWithSimEa, CalendarFailureReachesTheEngine) {
  start_sim({"--symbols", "EURUSD", "--calendar-fail"});
  auto allowed = adapter->news_block_check("EURUSD", 30, "high");
  // A calendar that cannot be read gives an error, not a yes or no, so the caller must decide what
  // to do without news data.
  ASSERT_FALSE(allowed.has_value());
  EXPECT_EQ(allowed.error().to_string(), "MT5 error: CalendarValueHistory failed: 5401");
  EXPECT_FALSE(adapter->calendar_events_for("EURUSD", 1, 1).has_value());
}

// ---------------------------------------------------------------- chart

engine::WaveOverlay overlay() {
  // No golden zone is set, and the test below expects it to be sent as null.
  engine::WaveOverlay o;
  o.symbol = "XAUUSD";
  o.waves = {{"(iv)", 2010.5, "2025.03.14 13:30:00", "minor", true}};
  o.fib_levels = {{"61.8%", 1990.25, "lime", "solid", 2}};
  o.trendlines = {{"2025.03.14 12:00:00", 1980.0, "2025.03.14 13:30:00", 2010.5, "limegreen", "solid"}};
  return o;
}

TEST_F(AdapterWithSimEa, DrawWavesSendsTheOverlayAsOneCompactLine) {
  start_sim({"--symbols", "XAUUSD"});
  ASSERT_TRUE(adapter->draw_waves(overlay()).has_value());
  auto sent = requests_of(request_log(), "draw_waves");
  ASSERT_EQ(sent.size(), 1u);
  // The raw strings need the j delimiter because the label "(iv)" contains a closing parenthesis
  // followed by a quote, which would end a plain raw string early.
  EXPECT_EQ(without_id(sent[0]),
            R"j({"action":"draw_waves","fib_levels":[{"color":"lime","label":"61.8%","price":1990.25,"style":"solid","width":2}],)j"
            R"j("golden_zone":null,"symbol":"XAUUSD",)j"
            R"j("trendlines":[{"color":"limegreen","price1":1980.0,"price2":2010.5,"style":"solid",)j"
            R"j("time1":"2025.03.14 12:00:00","time2":"2025.03.14 13:30:00"}],)j"
            R"j("waves":[{"degree":"minor","is_high":true,"label":"(iv)","price":2010.5,"time":"2025.03.14 13:30:00"}]})j");
  EXPECT_TRUE(sent[0].starts_with("{\"id\":\"req_"));
  ASSERT_TRUE(adapter->clear_waves().has_value());

  engine::TradeMarkers markers;
  markers.symbol = "XAUUSD";
  engine::TradeMarker entry;
  entry.trade_id = "0b9f2c1e-1111";
  entry.marker_type = "entry";
  entry.action = "buy";
  entry.price = 2000.0;
  entry.time = "2025.03.14 13:30:00";
  markers.markers = {entry};
  ASSERT_TRUE(adapter->draw_trades(markers).has_value());
  auto trades = requests_of(request_log(), "draw_trades");
  ASSERT_EQ(trades.size(), 1u);
  // The top-level action comes before the marker's own "action" member.
  EXPECT_LT(trades[0].find("\"action\":\"draw_trades\""), trades[0].find("\"action\":\"buy\""));
  EXPECT_NE(trades[0].find("\"stop_loss\":null"), std::string::npos);
  ASSERT_TRUE(adapter->clear_trades().has_value());
  EXPECT_EQ(requests_of(request_log(), "clear_trades").size(), 1u);
}

TEST_F(AdapterWithSimEa, AnOldExpertAdvisorSwitchesWaveDrawingOffOnce) {
  start_sim({"--symbols", "XAUUSD", "--old-ea"});
  // The refusal by an old expert advisor is reported as success and turns wave drawing off. The
  // next two calls succeed as well but send nothing, which is why one draw_waves and no
  // clear_waves are in the log.
  ASSERT_TRUE(adapter->draw_waves(overlay()).has_value());
  EXPECT_FALSE(adapter->wave_drawing_enabled());
  ASSERT_TRUE(adapter->draw_waves(overlay()).has_value());
  ASSERT_TRUE(adapter->clear_waves().has_value());
  EXPECT_EQ(requests_of(request_log(), "draw_waves").size(), 1u);
  EXPECT_TRUE(requests_of(request_log(), "clear_waves").empty());
  auto info = logs.events(
      "EA does not support draw_waves action — disabling chart wave visualization for this session (update EA to "
      "re-enable)");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].level, core::log::Level::Info);
  EXPECT_EQ(info[0].target, "kavrix_desktop::bridge_adapter");

  // Another bot's adapter still tries.
  BridgeAdapter other(server, database);
  ASSERT_TRUE(other.draw_waves(overlay()).has_value());
  EXPECT_EQ(requests_of(request_log(), "draw_waves").size(), 2u);

  // Markers have no such switch.
  for (int i = 0; i < 2; ++i) {
    // Each attempt is sent and fails with the terminal's own message, so callers of draw_trades
    // must expect this error every time.
    auto r = adapter->draw_trades(engine::TradeMarkers{"XAUUSD", {}, {}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), "MT5 error: Unknown action: draw_trades");
  }
}

TEST_F(AdapterWithSimEa, ClearWavesAnsweredUnknownSwitchesOffSilently) {
  start_sim({"--symbols", "XAUUSD", "--old-ea"});
  // Here the clear is the first call to be refused. It turns the same switch off, so the draw that
  // follows sends nothing, but the notice about missing support is not logged.
  ASSERT_TRUE(adapter->clear_waves().has_value());
  EXPECT_FALSE(adapter->wave_drawing_enabled());
  ASSERT_TRUE(adapter->draw_waves(overlay()).has_value());
  EXPECT_TRUE(requests_of(request_log(), "draw_waves").empty());
  EXPECT_EQ(logs.count(
                "EA does not support draw_waves action — disabling chart wave visualization for this session (update "
                "EA to re-enable)"),
            0u);
}

TEST_F(Adapter, WithoutAnExpertAdvisorDrawingFailsAndStaysOn) {
  auto r = adapter->draw_waves(overlay());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "Connection error: no EA connected");
  // A missing connection says nothing about what the expert advisor supports, so the switch must
  // stay on; otherwise one early draw would turn off the waves for a terminal that connects later.
  EXPECT_TRUE(adapter->wave_drawing_enabled());
  EXPECT_FALSE(adapter->clear_trades().has_value());
}

}  // namespace

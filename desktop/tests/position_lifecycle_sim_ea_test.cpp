// A position's life after the first cycle's buy (1.0 lot at 1.1000, stop
// 1.09935, target 1.100975), the whole way: the next bars appended to the
// simulated expert advisor's series over loopback TCP, the engine's own exits
// (the simulator's are off), the close at the terminal, the trade row and the
// strategy statistics in a real SQLite file, the risk tracker and the chart.

#include "qz_core/testing/db_rows.hpp"
#include "qz_core/time.hpp"

#include "cycle_sim_ea_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <string>

using kavrix::desktop::testing::cycle::CycleOverBridge;
using kavrix::desktop::testing::cycle::k1619;
using kavrix::desktop::testing::cycle::number;
using kavrix::desktop::testing::cycle::requests;
namespace core = qz::core;
namespace engine = qz::engine;
namespace json = qz::core::json;

namespace {

// One price bar. The time is left out because append() derives it from the bar's place in the
// series.
struct Bar {
  double open, high, low, close;
};

// The take-profit bar, and the two bars that trail the stop and then touch it.
constexpr Bar kTarget{1.1000, 1.1011, 1.0998, 1.1010};
// Closes 0.0006 above the entry, which moves the stop up to 1.100065. The low of 1.1004 stays
// above that stop and the high of 1.1007 below the target of 1.100975, so this bar closes nothing
// by price.
constexpr Bar kTrails{1.1004, 1.1007, 1.1004, 1.1006};
// The low of 1.1000 is under the trailed stop of 1.100065, while the high of 1.1008 stays short of
// the target, so the stop is the one exit this bar can reach.
constexpr Bar kTouches{1.1006, 1.1008, 1.1000, 1.1007};

class PositionOverBridge : public CycleOverBridge {
protected:
  // Cycle 1 of the falling series: the buy that every test here manages.
  // `events`: the terminal's whole calendar (the bridge keeps what it read
  // for minutes), none by default so that no generated event can block it.
  void open_position(std::string_view more_config = {}, std::string_view events = "[]") {
    // The series must be running and the calendar set before the cycle, since the cycle is what
    // reads them and places the buy.
    start(k1619, more_config);
    control(fmt::format(R"({{"command":"set_calendar","events":{}}})", events));
    auto opened = engine::run_bot_cycle(rt, handles);
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    ASSERT_EQ(rt.positions.positions.size(), 1u);
    // A copy, kept because the engine removes its own entry on closing, while the tests still need
    // the ticket and trade id afterwards.
    position = rt.positions.positions[0];
    ASSERT_TRUE(position.ticket.has_value());
    // The risk is the stop distance times the size: (1.1000 - 1.09935) * 100000 units for 1.0 lot
    // = 65.
    ASSERT_NEAR(rt.risk->current_risk(), 65.0, 1e-9);
  }

  // The next one-minute bar of the series.
  void append(const Bar& b) {
    // Raised first, so the first added bar is stamped 60 seconds after k1619 and the next one 120.
    // Bars must be appended in sequence, one per cycle. The doubled braces in the format are
    // literal ones.
    ++bars;
    control(fmt::format(R"({{"command":"append_bar","symbol":"EURUSD","timeframe":"1m","bar":{{"time":{},)"
                        R"("open":{},"high":{},"low":{},"close":{}}}}})",
                        k1619 + 60 * bars, b.open, b.high, b.low, b.close));
  }

  // The bar goes in before the engine runs, so the cycle sees it as the newest. The result is
  // returned unchecked because one test expects an error.
  core::Result<void> cycle(const Bar& b) {
    append(b);
    return engine::run_bot_cycle(rt, handles);
  }

  // The reply is compared as text. The function returns void because gtest's ASSERT macros require
  // it.
  void control(std::string_view line) { ASSERT_EQ(sim->control(line), R"({"ok": true})"); }

  // What the terminal realised: its balance above the opening 10000.
  double realised() {
    // Asked of the terminal directly, so it is independent of what the engine stored. EXPECT is
    // used because the function returns a value; if the account is missing, the test fails and 0.0
    // is returned.
    auto account = server->get_account();
    EXPECT_TRUE(account.has_value());
    return account ? account->balance - 10000.0 : 0.0;
  }

  core::TradeRecord row() {
    // Reads the stored trades anew on each call, so a test can look before and after a cycle. A
    // missing row fails the test and yields an empty record.
    for (auto& t : trades()) {
      if (t.trade_id == position.trade_id) return t;
    }
    ADD_FAILURE() << "no row for " << position.trade_id;
    return {};
  }

  void sql(const std::string& statement) {
    sqlite3* raw = nullptr;
    // A connection of its own to the same file, so a statement acts on the store from outside the
    // engine. It is closed again before the next cycle.
    ASSERT_EQ(sqlite3_open((dir / "kavrix.db").string().c_str(), &raw), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(raw, statement.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << statement << ": " << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(raw);
  }

  engine::RiskSnapshot risk() { return rt.risk->snapshot(core::now_utc()); }

  // Counts the close requests that reached the simulator, not what the engine believes it sent.
  std::size_t closes() { return requests(dir / "requests.log", "close_position").size(); }

  engine::OpenPosition position;
  int bars = 0;
};

TEST_F(PositionOverBridge, TheTargetClosesTheTradeAndBooksItEverywhere) {
  open_position();
  // The high of 1.1011 passes the target of 1.100975, and the low of 1.0998 stays above the stop.
  auto done = cycle(kTarget);
  ASSERT_TRUE(done.has_value()) << done.error().to_string();

  const auto closing = requests(dir / "requests.log", "close_position");
  ASSERT_EQ(closing.size(), 1u);
  EXPECT_EQ(number(closing[0], "ticket"), static_cast<double>(*position.ticket));

  const double p = realised();
  // The trade is closed at the bar's close of 1.1010, not at the target: (1.1010 - 1.1000) *
  // 100000 = 100.
  EXPECT_NEAR(p, 100.0, 1e-9);
  const core::TradeRecord t = row();
  EXPECT_EQ(t.status, "closed");
  EXPECT_EQ(t.exit_price, 1.101);
  // Compared exactly, because the row has to carry the figure the terminal realised.
  EXPECT_EQ(t.profit_loss, p);
  ASSERT_TRUE(t.profit_loss_pct.has_value());
  // Percent of the position's value at entry: p / (1.1000 * 100000) * 100 = p / 1100, here about
  // 0.0909.
  EXPECT_NEAR(*t.profit_loss_pct, p / 1100.0, 1e-12);

  auto db = core::Database::open((dir / "kavrix.db").string());
  ASSERT_TRUE(db.has_value());
  // One trade, one win, one target hit and no stop hit. The sums cover the strategy's rows however
  // many there are.
  EXPECT_EQ(qz::core::testing::rows_of(db->connection(),
                                       "SELECT SUM(trades_count), SUM(wins), SUM(tp_hits), SUM(sl_hits) "
                                       "FROM strategy_performance WHERE strategy = 'rsi'"),
            std::vector<std::string>{"1|1|1|0"});

  const auto drawn = requests(dir / "requests.log", "draw_trades");
  // The chart is drawn at entry and again at exit. The second drawing repeats the entry marker, so
  // the exit is marker 1, and one connector joins the two.
  ASSERT_EQ(drawn.size(), 2u);
  const auto& markers = drawn[1].find("markers")->as_array();
  const auto& connectors = drawn[1].find("connectors")->as_array();
  ASSERT_EQ(markers.size(), 2u);
  ASSERT_EQ(connectors.size(), 1u);
  EXPECT_EQ(markers[1].find("marker_type")->as_string(), "exit");
  EXPECT_EQ(markers[1].find("reason")->as_string(), "take_profit");
  EXPECT_EQ(markers[1].find("time")->as_string(), "2025.03.04 16:20:00");
  EXPECT_TRUE(connectors[0].find("is_win")->as_bool());

  EXPECT_EQ(rt.risk->current_risk(), 0.0);
  EXPECT_EQ(risk().total_open_positions, 0u);
  EXPECT_TRUE(rt.positions.positions.empty());
  auto closed = logs.wait_for("[REPLAY] position closed");
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->field("reason"), "take_profit");
  EXPECT_EQ(closed->field("pl"), "100.00");

  // The entry path ran on: the risen series is no longer oversold.
  EXPECT_EQ(requests(dir / "requests.log", "send_order").size(), 1u);
  auto candles = adapter->get_candles("EURUSD", "1m", 200);
  ASSERT_TRUE(candles.has_value());
  const core::Signal rsi = rt.registry->analyze(core::StrategyType::Rsi, *candles, {});
  ASSERT_TRUE(rsi.signal.has_value());
  EXPECT_EQ(rsi.signal->reason.substr(0, 10), "RSI 43.48 ") << rsi.signal->reason;
}

TEST_F(PositionOverBridge, ATicketTheTerminalDroppedIsAnOrphan) {
  open_position();
  // Takes the position away at the terminal while the engine still holds it, before the bar that
  // would reach the target.
  control(fmt::format(R"({{"command":"drop_ticket","ticket":{}}})", *position.ticket));
  ASSERT_TRUE(cycle(kTarget).has_value());

  // No close is sent for a ticket the terminal does not know. The profit is worked out locally
  // from the bar's close: 0.0010 * 100000 = 100.
  EXPECT_EQ(closes(), 0u);
  auto orphan = logs.wait_for("reconcile: broker has no record of this ticket, finalising local");
  ASSERT_TRUE(orphan);
  EXPECT_EQ(orphan->field("synth_pnl"), "100.00");
  const core::TradeRecord t = row();
  EXPECT_EQ(t.status, "closed");
  ASSERT_TRUE(t.profit_loss.has_value());
  EXPECT_NEAR(*t.profit_loss, 100.0, 1e-9);
  EXPECT_EQ(requests(dir / "requests.log", "draw_trades").size(), 1u);  // the entry's alone
  EXPECT_EQ(logs.count("[REPLAY] position closed"), 0u);
  EXPECT_EQ(rt.risk->current_risk(), 0.0);
}

TEST_F(PositionOverBridge, TheTrailedStopClosesInProfitAndReleasesAllTheRisk) {
  open_position();
  ASSERT_TRUE(cycle(kTrails).has_value());
  ASSERT_EQ(rt.positions.positions.size(), 1u);
  // The new stop lies a tenth of the original stop distance above the entry: 1.1000 + 0.1 *
  // 0.00065 = 1.100065.
  EXPECT_NEAR(rt.positions.positions[0].stop_loss, 1.100065, 1e-12);
  EXPECT_EQ(row().status, "open");
  // Moving the stop does not change the risk on the books: the 65 from the opening stay until the
  // close.
  EXPECT_NEAR(rt.risk->current_risk(), 65.0, 1e-9);

  ASSERT_TRUE(cycle(kTouches).has_value());
  auto closed = logs.wait_for("[REPLAY] position closed");
  ASSERT_TRUE(closed);
  // A trailed stop is still reported as "stop_loss", even though the trade ends in profit.
  EXPECT_EQ(closed->field("reason"), "stop_loss");
  const core::TradeRecord t = row();
  EXPECT_EQ(t.status, "closed");
  ASSERT_TRUE(t.profit_loss.has_value());
  EXPECT_GT(*t.profit_loss, 0.0);
  EXPECT_EQ(*t.profit_loss, realised());
  // A stop in profit starts no cooldown, and all 65 go back, not the 6.5
  // that the trailed stop alone would measure.
  EXPECT_TRUE(rt.risk->can_open_position("EURUSD", core::from_unix(k1619 + 120)));
  EXPECT_EQ(rt.risk->current_risk(), 0.0);
  EXPECT_EQ(requests(dir / "requests.log", "send_order").size(), 1u);
}

TEST_F(PositionOverBridge, ACloseWhoseRowWasRefusedIsWrittenInTheNextCycle) {
  open_position();
  // Aborts each update of the trades table, so the close succeeds at the terminal and fails in the
  // store.
  sql("CREATE TRIGGER refuse_close BEFORE UPDATE ON trades BEGIN SELECT RAISE(ABORT, 'trades are read-only'); END;");
  auto refused = cycle(kTarget);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().to_string().find("trades are read-only"), std::string::npos);
  // The two sides now disagree: the row is still open, but the money is already in the balance.
  EXPECT_EQ(row().status, "open");
  const double p = realised();
  EXPECT_NEAR(p, 100.0, 1e-9);

  sql("DROP TRIGGER refuse_close;");
  // Closes at 1.1004, away from the first exit, so a price taken from this bar instead of the real
  // close would show in the row.
  auto done = cycle(Bar{1.1010, 1.1012, 1.1002, 1.1004});
  ASSERT_TRUE(done.has_value()) << done.error().to_string();
  const core::TradeRecord t = row();
  EXPECT_EQ(t.status, "closed");
  EXPECT_EQ(t.exit_price, 1.101);
  EXPECT_EQ(t.profit_loss, p);
  // The close is not sent again, and the vanished ticket is not treated as an orphan. The pending
  // result is written with its first price and profit.
  EXPECT_EQ(closes(), 1u);
  EXPECT_EQ(logs.count("reconcile: broker has no record of this ticket, finalising local"), 0u);
  EXPECT_EQ(rt.risk->current_risk(), 0.0);
  EXPECT_EQ(risk().total_open_positions, 0u);
}

TEST_F(PositionOverBridge, ARowClosedElsewhereFirstIsFinalisedLocally) {
  open_position();
  // Marks the one trade as closed in the store while the engine and the terminal still hold it
  // open.
  sql("UPDATE trades SET status = 'closed', exit_price = 1.1, profit_loss = 0.0;");
  auto done = cycle(kTarget);
  // Finding the row closed already is not an error for the cycle: it warns, releases the risk and
  // drops the position.
  ASSERT_TRUE(done.has_value()) << done.error().to_string();
  auto warned = logs.wait_for("trade already closed in store, finalising locally");
  ASSERT_TRUE(warned);
  EXPECT_EQ(warned->field("trade_id"), position.trade_id);
  EXPECT_EQ(logs.count("cycle error"), 0u);
  EXPECT_EQ(rt.risk->current_risk(), 0.0);
  EXPECT_EQ(risk().total_open_positions, 0u);
  EXPECT_TRUE(rt.positions.positions.empty());
  EXPECT_EQ(row().profit_loss, 0.0);  // the other path's figures stand
}

class NewsOverBridge : public PositionOverBridge {
protected:
  void SetUp() override {
    // Three and a half minutes from now on the trade server's clock (two
    // hours ahead of UTC): minutes_until counts 3 in the next cycles, and
    // with a buffer of 0 the event blocks no entry.
    const auto event_time = core::now_utc() + std::chrono::hours(2) + std::chrono::seconds(210);
    // Opening the position here means that each test body starts with the trade running and the
    // event minutes away. The configuration text starts with a comma because it continues a JSON
    // object.
    open_position(R"(,"news_filter_enabled":true,"news_buffer_minutes":0)",
                  fmt::format(R"([{{"time":"{}","currency":"USD","impact":"high","name":"CPI m/m",)"
                              R"("actual":null,"forecast":0.3,"previous":0.2}}])",
                              core::format_ea_time(std::chrono::floor<std::chrono::seconds>(event_time))));
  }
};

TEST_F(NewsOverBridge, AProfitablePositionIsClosedBeforeTheEvent) {
  // The trailing test shows that this bar alone leaves the position open, so the close seen here
  // comes from the news rule.
  ASSERT_TRUE(cycle(kTrails).has_value());
  EXPECT_EQ(closes(), 1u);
  auto line = logs.wait_for("closed profitable position before high-impact news");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->field("trade_id"), position.trade_id);
  const core::TradeRecord t = row();
  EXPECT_EQ(t.status, "closed");
  EXPECT_EQ(t.exit_price, 1.1006);
  const double p = realised();
  // Closed at the bar's close: (1.1006 - 1.1000) * 100000 = 60.
  EXPECT_NEAR(p, 60.0, 1e-9);
  EXPECT_EQ(t.profit_loss, p);
  EXPECT_EQ(rt.risk->current_risk(), 0.0);
  EXPECT_EQ(risk().total_open_positions, 0u);
  const auto drawn = requests(dir / "requests.log", "draw_trades");
  ASSERT_FALSE(drawn.empty());
  // The last marker of the latest drawing is the exit, and its reason sets a news close apart from
  // a stop or target.
  EXPECT_EQ(drawn.back().find("markers")->as_array().back().find("reason")->as_string(), "news_protection");
}

TEST_F(NewsOverBridge, APositionTheTerminalCannotFindIsFinalisedWithItsEstimate) {
  // Makes the simulator refuse the coming close while keeping the position, so the engine's view
  // and the terminal's differ on purpose.
  control(R"({"command":"fail_next_close"})");
  ASSERT_TRUE(cycle(kTrails).has_value());
  auto line = logs.wait_for("news-protection close: broker reports already closed, dropping local position");
  ASSERT_TRUE(line);
  // No realised profit comes back, so the estimate is taken from the bar's close: 0.0006 * 100000
  // = 60. The same figure goes into the row.
  EXPECT_EQ(line->field("synth_pnl"), "60.00");
  auto listed = adapter->get_positions();
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(*listed, std::vector<std::int64_t>{*position.ticket});  // the simulator still has it

  const core::TradeRecord t = row();
  EXPECT_EQ(t.status, "closed");
  ASSERT_TRUE(t.profit_loss.has_value());
  EXPECT_NEAR(*t.profit_loss, 60.0, 1e-9);
  EXPECT_EQ(rt.risk->current_risk(), 0.0);
  EXPECT_EQ(risk().total_open_positions, 0u);
  // Local state is cleared on the strength of the reply alone, even though the terminal still
  // lists the ticket.
  EXPECT_TRUE(rt.positions.positions.empty());
}

}  // namespace

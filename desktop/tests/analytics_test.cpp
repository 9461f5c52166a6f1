// Trading statistics over the application's own database file, with the
// simulated expert advisor for the floating profit.

#include "kavrix_desktop/commands/analytics.hpp"
#include "qz_core/db/database.hpp"
#include "qz_core/strategy_type.hpp"

#include "sim_ea_app.hpp"

#include <fmt/format.h>

namespace kavrix::desktop {
namespace {

using nlohmann::json;
using qz::core::TradeRecord;

// The entry price is fixed at 1.2, so a test that passes 1.2 as the exit price describes a trade
// whose price did not move.
TradeRecord record(std::string symbol, std::string status, std::optional<double> pl, std::optional<double> exit_price,
                   std::string strategy = "rsi") {
  // Static, so the ids t1, t2 and so on do not repeat within one run of the program.
  static int n = 0;
  TradeRecord t;
  t.trade_id = "t" + std::to_string(++n);
  t.symbol = std::move(symbol);
  t.order_type = "buy";
  t.entry_price = 1.2;
  t.exit_price = exit_price;
  t.lot_size = 0.1;
  t.status = std::move(status);
  t.profit_loss = pl;
  t.entry_time = "2025-03-04T10:00:00+00:00";
  t.strategy = std::move(strategy);
  return t;
}

TradeRecord closed(double pl, std::string symbol = "XAUUSD", std::string strategy = "rsi") {
  return record(std::move(symbol), "closed", pl, 1.3, std::move(strategy));
}

// Runs the analytics commands against trades inserted straight into the application's database;
// floating profit comes from the simulated terminal once a test connects it.
class Analytics : public testing::SimEaApp {
protected:
  void insert(const std::vector<TradeRecord>& trades) {
    // The database lock is released after each insert, so a later command can take it. A failed
    // assertion leaves this helper but not the test that called it.
    for (const auto& t : trades) ASSERT_TRUE(app.state->db->lock()->insert_trade(t));
  }
  json overall(std::string_view args = "{}") {
    auto r = call("analytics_overall", args);
    EXPECT_TRUE(r) << r.error();
    // On failure a null value is returned, so the test goes on to a failed comparison and does not
    // read an absent result.
    return r ? *r : json();
  }
};

// Padded to 16 hex digits, the form that follows "s_" in a strategy's public id.
std::string public_hash(std::string_view name) { return fmt::format("{:016x}", qz::core::fnv1a_64(name)); }

// The zero result: thirteen zero figures, the count of open trades and their
// floating profit.
json zero(std::uint64_t open_trades = 0, double unrealized_pl = 0.0) {
  auto z = json::parse(R"({"total_trades":0,"winning_trades":0,"losing_trades":0,"win_rate":0.0,
    "net_profit":0.0,"gross_profit":0.0,"gross_loss":0.0,"realized_pl":0.0,"avg_profit":0.0,"avg_loss":0.0,
    "largest_win":0.0,"largest_loss":0.0,"profit_factor":0.0})");
  z["open_trades"] = open_trades;
  z["unrealized_pl"] = unrealized_pl;
  return z;
}

TEST(SymbolFilter, IncludesExcludesAndPatterns) {
  struct Case {
    std::string_view filter, symbol;
    bool passes;
  };
  // Case does not matter. A star at the end matches a prefix, but inside a pattern it is an
  // ordinary character, so XAU*X matches just itself. Without includes, whatever is not excluded
  // passes; with them, a symbol must match one and no exclude.
  const std::vector<Case> cases = {
      {"xau*, !XAUEUR", "XAUUSD", true},  {"xau*, !XAUEUR", "XAUEUR", false}, {"xau*, !XAUEUR", "EURUSD", false},
      {"!XAU*,!XAG*", "xagusd", false},   {"!XAU*,!XAG*", "EURUSD", true},    {" , ,", "ANYTHING", true},
      {"", "", true},                     {"! XAUUSD", "XAUUSD", true},       {"*", "EURUSD", true},
      {"XAU*X", "XAUUSD", false},         {"XAU*X", "XAU*X", true},            {"eurusd", "EURUSD", true},
      {"EURUSD", "EURUSD.pro", false},    {"!", "EURUSD", true},               {"XAUUSD", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SymbolFilter::parse(c.filter).matches(c.symbol), c.passes) << c.filter << " / " << c.symbol;
  }
  // Patterns are stored in upper case. The space around an entry is trimmed but the one after the
  // exclamation mark stays, which is why "! XAUUSD" above does not exclude XAUUSD.
  auto f = SymbolFilter::parse("xau*, !XAUEUR,! x");
  EXPECT_EQ(f.includes, (std::vector<std::string>{"XAU*"}));
  EXPECT_EQ(f.excludes, (std::vector<std::string>{"XAUEUR", " X"}));
}

TEST_F(Analytics, NoClosedTradeGivesTheZeroFiguresAndTheOpenCount) {
  EXPECT_EQ(overall(), zero());
  insert({record("XAUUSD", "open", std::nullopt, std::nullopt)});
  // An open trade raises the open count and leaves the thirteen figures at zero.
  EXPECT_EQ(overall(), zero(1));
  EXPECT_EQ(overall(R"({"symbolFilter":"XAU*"})"), zero(1));
  EXPECT_EQ(overall(R"({"symbolFilter":"!XAU*,!XAG*"})"), zero(0));
  // The open trades' floating profit as the terminal values it, filtered as
  // the figures are; nothing realized.
  write_script(json::parse(R"({"positions":[{"ticket":1,"symbol":"XAUUSD","type":"buy","price":2000,"profit":-0.42},
                                            {"ticket":2,"symbol":"EURUSD","type":"buy","price":1.1,"profit":1.25}]})"));
  connect_ea();
  // -0.42 + 1.25 = 0.83. The terminal reports two positions, yet the open count stays 1, as it
  // comes from the stored trades.
  EXPECT_EQ(overall(), zero(1, 0.83));
  EXPECT_EQ(overall(R"({"symbolFilter":"XAU*"})"), zero(1, -0.42));
  auto by = call("analytics_by_strategy");
  ASSERT_TRUE(by) << by.error();
  EXPECT_EQ(*by, json::parse(R"({"strategies":[],"total_strategies":0})"));
}

TEST_F(Analytics, OverallFigures) {
  insert({closed(30), closed(-10), closed(0), record("XAUUSD", "open", std::nullopt, std::nullopt),
          record("XAUUSD", "cancelled", 99.0, 1.3)});
  // The closed trades are 30, -10 and 0. The zero counts towards the total but is neither won nor
  // lost, so the win rate is 1 of 3, or 33.33. The cancelled trade's 99 appears nowhere. Gross and
  // average loss are positive amounts while the largest loss keeps its sign, and the profit factor
  // is 30 / 10 = 3.
  EXPECT_EQ(overall(), json::parse(R"({"total_trades":3,"winning_trades":1,"losing_trades":1,"open_trades":1,
      "win_rate":33.33,"gross_profit":30.0,"gross_loss":10.0,"realized_pl":20.0,"unrealized_pl":0.0,"net_profit":20.0,
      "avg_profit":30.0,"avg_loss":10.0,"largest_win":30.0,"largest_loss":-10.0,"profit_factor":3.0})"));
}

TEST_F(Analytics, NoLossMeansNoProfitFactor) {
  insert({closed(5), closed(7), closed(0.125, "EURUSD")});
  auto r = overall(R"({"symbolFilter":"XAU*"})");
  // Profit without a loss gives null, as there is nothing to divide by. With neither profit nor
  // loss the factor is 0.0, as in the zero result.
  EXPECT_TRUE(r["profit_factor"].is_null());
  EXPECT_EQ(r["avg_loss"], 0.0);
  EXPECT_EQ(r["largest_loss"], 0.0);
  EXPECT_EQ(r["gross_profit"], 12.0);
  // 0.125 is exact in binary, so this is a true tie; rounding halves to even would give 0.12.
  EXPECT_EQ(overall(R"({"symbolFilter":"EURUSD"})")["gross_profit"], 0.13);  // halves away from zero
}

TEST_F(Analytics, GhostTradesAreLeftOut) {
  // Two closed trades that must not count: one with a tiny profit and an exit price equal to its
  // entry price, one with neither profit nor exit price.
  insert({record("XAUUSD", "closed", 0.0005, 1.2), record("XAUUSD", "closed", std::nullopt, std::nullopt)});
  EXPECT_EQ(overall(), zero());
  // The same tiny profit with an exit price that moved from 1.2 to 1.2001 is a real trade, and a
  // won one.
  insert({record("XAUUSD", "closed", 0.0005, 1.2001)});
  auto r = overall();
  EXPECT_EQ(r["total_trades"], 1);
  EXPECT_EQ(r["winning_trades"], 1);
}

TEST_F(Analytics, FloatingProfitOfTheFilteredPositions) {
  write_script(json::parse(R"({"positions":[{"ticket":1,"symbol":"XAUUSD","type":"buy","price":2000,"profit":12.5},
                                            {"ticket":2,"symbol":"EURUSD","type":"buy","price":1.1,"profit":-2}]})"));
  insert({closed(30, "XAUUSD"), closed(-5, "XAUUSD"), closed(100, "EURUSD")});
  EXPECT_EQ(overall(R"({"symbolFilter":"XAU*"})")["unrealized_pl"], 0.0);  // no expert advisor yet
  connect_ea();
  auto r = overall(R"({"symbolFilter":"XAU*"})");
  // Realized is 30 - 5 = 25, and the floating 12.5 brings the net profit to 37.5. The EURUSD trade
  // and position are both filtered out.
  EXPECT_EQ(r["realized_pl"], 25.0);
  EXPECT_EQ(r["unrealized_pl"], 12.5);
  EXPECT_EQ(r["net_profit"], 37.5);
  // A null filter takes all symbols: 12.5 - 2 = 10.5 floating on 125 realized gives 135.5.
  auto all = overall(R"({"symbolFilter":null})");
  EXPECT_EQ(all["unrealized_pl"], 10.5);
  EXPECT_EQ(all["net_profit"], 135.5);
}

TEST_F(Analytics, ByStrategyBestNetFirst) {
  // The adx strategy has just an open trade and so gets no row. The macd trade ends at its entry
  // price with a profit of exactly 0 and is still expected as a row of its own.
  insert({closed(4, "XAUUSD", "rsi"), closed(6, "EURUSD", "rsi"), closed(30, "XAUUSD", "my_own"),
          closed(-4.5, "XAUUSD", "my_own"), record("XAUUSD", "closed", 0.0, 1.2, "macd"),
          record("XAUUSD", "open", std::nullopt, std::nullopt, "adx")});
  auto r = call("analytics_by_strategy");
  ASSERT_TRUE(r) << r.error();
  // Rows are ordered by net profit: 25.5, 10, 0. The name my_own shows up just as a hash with a
  // general label. Its profit factor is 30 / 4.5, rounded to 6.67; rsi has no loss and gets null,
  // and macd has neither profit nor loss and gets 0.0.
  EXPECT_EQ(*r, json::parse(R"({"total_strategies":3,"strategies":[
      {"strategy":"s_)" + public_hash("my_own") + R"(","label":"Strategy","total_trades":2,"winning_trades":1,
       "losing_trades":1,"win_rate":50.0,"net_profit":25.5,"gross_profit":30.0,"gross_loss":4.5,"profit_factor":6.67},
      {"strategy":"s_5ce506592de996e2","label":"Momentum Strategy","total_trades":2,"winning_trades":2,
       "losing_trades":0,"win_rate":100.0,"net_profit":10.0,"gross_profit":10.0,"gross_loss":0.0,"profit_factor":null},
      {"strategy":")" + qz::core::StrategyType(qz::core::StrategyType::Macd).strategy_id() + R"(","label":"Momentum Strategy",
       "total_trades":1,"winning_trades":0,"losing_trades":0,"win_rate":0.0,"net_profit":0.0,"gross_profit":0.0,
       "gross_loss":0.0,"profit_factor":0.0}]})"));
}

TEST_F(Analytics, QueryFailure) {
  // Dropping the table through the application's own connection makes the query itself fail, and
  // both commands must report this with the same text.
  ASSERT_TRUE(app.state->db->lock()->connection().execute_batch("DROP TABLE trades"));
  for (const char* command : {"analytics_overall", "analytics_by_strategy"}) {
    auto r = call(command);
    ASSERT_FALSE(r) << command;
    EXPECT_EQ(r.error(), "Database query failed: Database error: no such table: trades") << command;
  }
}

}  // namespace
}  // namespace kavrix::desktop

/*
 * Follows trade statistics from recording to the two decisions drawn from them. record_performance
 * adds each trade to a row keyed by symbol, strategy, timeframe, hour and day.
 * strategy_weights_for turns the rows of one symbol, hour and day into weights, while
 * update_effectiveness adds up the hours of a strategy and compares its live win rate with a
 * backtest rate. is_strategy_active reports the outcome of that comparison, so new trades affect
 * it only after another update_effectiveness call.
 */
#include "db_fixture.hpp"

#include <fmt/format.h>

namespace qz::core {
namespace {

using testing::exec;
using testing::rows_of;

using StatisticsTest = testing::DbTest;

// A trade carries one of these values, and record compares it with each kind in turn, so exactly
// one hit flag is set.
enum class Exit { StopLoss, TakeProfit, Trailing, Timeout };

// One closed trade as the broker adapter records it.
Result<void> record(Database& db, std::string_view strategy, double profit, Exit exit = Exit::Timeout,
                    std::string_view timeframe = "h1", std::int32_t hour = 9, std::int32_t day = 1) {
  // Both comparisons are strict, so a profit of zero is neither a win nor a loss but still counts
  // as a trade.
  return db.record_performance({.symbol = "EURUSD",
                                .strategy = strategy,
                                .timeframe = timeframe,
                                .hour_utc = hour,
                                .day_of_week = day,
                                .win = profit > 0,
                                .loss = profit < 0,
                                .profit = profit,
                                .sl_hit = exit == Exit::StopLoss,
                                .tp_hit = exit == Exit::TakeProfit,
                                .trailing_hit = exit == Exit::Trailing,
                                .timeout_hit = exit == Exit::Timeout});
}

TEST_F(StatisticsTest, ProfitFactorIsAFloatingRatioOfWinsToLosses) {
  // The factor divides counts, not money: 10, 20 and -6 are two wins and one loss, so 2.0, where
  // the sums would give 30 / 6 = 5. Without losses it is 0.0 after a single trade and 99.0 after
  // two wins. The average covers all the trades: 24 / 3 = 8.
  struct Case {
    std::vector<double> profits;
    double profit_factor;
    double avg_profit;
  } cases[] = {
      {{10.0}, 0.0, 10.0},
      {{-4.0}, 0.0, -4.0},
      {{10.0, 20.0}, 99.0, 15.0},
      {{10.0, -4.0}, 1.0, 3.0},
      {{10.0, 20.0, -6.0}, 2.0, 8.0},
      {{1.0, 1.0, 1.0, -1.0, -1.0}, 1.5, 0.2},
      {{1.0, 0.0, -1.0}, 1.0, 0.0},  // a trade at zero counts in neither
  };
  int n = 0;
  for (const auto& c : cases) {
    // The cases share one database and one key apart from the strategy, so each needs its own name
    // to get its own row.
    std::string strategy = fmt::format("s{}", n++);
    for (double p : c.profits) ASSERT_TRUE(record(db, strategy, p));
    auto stmt = db.connection().prepare(
        "SELECT trades_count, profit_factor, avg_profit FROM strategy_performance WHERE strategy = ?1");
    ASSERT_TRUE(stmt && stmt->bind_all(strategy) && stmt->step().value());
    EXPECT_EQ(stmt->row().get<std::int64_t>(0).value(), static_cast<std::int64_t>(c.profits.size())) << strategy;
    EXPECT_DOUBLE_EQ(stmt->row().get<double>(1).value(), c.profit_factor) << strategy;
    EXPECT_NEAR(stmt->row().get<double>(2).value(), c.avg_profit, 1e-12) << strategy;
  }
}

TEST_F(StatisticsTest, EachTradeCountsOneExitKindPerKey) {
  ASSERT_TRUE(record(db, "rsi", 5.0, Exit::TakeProfit));
  ASSERT_TRUE(record(db, "rsi", -3.0, Exit::StopLoss));
  ASSERT_TRUE(record(db, "rsi", 1.0, Exit::Trailing));
  ASSERT_TRUE(record(db, "rsi", -1.0, Exit::Timeout));
  ASSERT_TRUE(record(db, "rsi", 2.0, Exit::TakeProfit));
  ASSERT_TRUE(record(db, "rsi", 2.0, Exit::TakeProfit, "h1", 10, 1));  // another hour: another row
  // The row for hour 9 sums 5 - 3 + 1 - 1 + 2 = 4.0 over three wins and two losses; the trade at
  // hour 10 leaves it untouched.
  EXPECT_EQ(rows_of(db.connection(), "SELECT hour_utc, trades_count, wins, losses, total_profit, sl_hits, tp_hits, "
                                     "trailing_hits, timeout_hits FROM strategy_performance ORDER BY hour_utc"),
            (std::vector<std::string>{"9|5|3|2|4.0|1|2|1|1", "10|1|1|0|2.0|0|1|0|0"}));
}

class WeightsTest : public StatisticsTest {
protected:
  // Writes a finished row directly, so a test can set the counts without recording every trade.
  // Losses are whatever the wins leave over, so no trade here ends at zero.
  void row(std::string_view strategy, int trades, int wins, double total_profit = 0.0,
           std::string_view timeframe = "h1", int hour = 9, int day = 1, std::string_view symbol = "EURUSD") {
    exec(db.connection(),
         fmt::format("INSERT INTO strategy_performance (symbol, strategy, timeframe, hour_utc, day_of_week, "
                     "trades_count, wins, losses, total_profit) VALUES ('{}', '{}', '{}', {}, {}, {}, {}, {}, {})",
                     symbol, strategy, timeframe, hour, day, trades, wins, trades - wins, total_profit));
  }
  std::map<std::string, double> weights(int hour = 9, int day = 1) {
    // A failed query is recorded and gives an empty map, as ASSERT cannot be used in a function
    // that returns a value.
    auto r = db.strategy_weights_for("EURUSD", hour, day);
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? *r : std::map<std::string, double>{};
  }
};

TEST_F(WeightsTest, WinRateMapsToAWeightBetweenPointSevenAndOnePointFive) {
  row("ninety", 10, 9);
  row("all", 5, 5);
  row("tenth", 10, 1);
  row("half", 8, 4);
  // Four trades are too few even with a perfect win rate, while "all" counts with five, so the
  // minimum is five.
  row("too-few", 4, 4);
  row("other-hour", 10, 9, 0.0, "h1", 10);
  row("other-day", 10, 9, 0.0, "h1", 9, 2);
  row("other-symbol", 10, 9, 0.0, "h1", 9, 1, "XAUUSD");
  auto w = weights();
  ASSERT_EQ(w.size(), 4u);
  // The weight is 0.5 plus the win rate: 0.9 gives 1.4 and 0.5 gives 1.0. For "tenth" that would
  // be 0.6, which is raised to the floor of 0.7.
  EXPECT_NEAR(w.at("ninety"), 1.4, 1e-12);
  EXPECT_NEAR(w.at("all"), 1.5, 1e-12);
  EXPECT_NEAR(w.at("tenth"), 0.7, 1e-12);
  EXPECT_NEAR(w.at("half"), 1.0, 1e-12);
  // An hour without rows is no error; it gives an empty map.
  EXPECT_TRUE(weights(3, 3).empty());
}

TEST_F(WeightsTest, StrategyOnSeveralTimeframesKeepsItsLowestRankedRow) {
  // By win rate m5 (0.8) ranks above h4 (0.6) although h4 made more money.
  row("rsi", 5, 4, 10.0, "m5");
  row("rsi", 5, 3, 500.0, "h4");
  // Both rows share the map key "rsi", and the lower-ranked one decides: 0.5 + 0.6 = 1.1 and not
  // the 1.3 of m5.
  EXPECT_NEAR(weights().at("rsi"), 1.1, 1e-12);
}

TEST_F(WeightsTest, OnlyTheTenBestRowsCount) {
  // Win rates run from 0/20 to 11/20, and 20 trades put every row above the minimum, so only the
  // limit of ten can drop s00 and s01.
  for (int i = 0; i < 12; ++i) row(fmt::format("s{:02}", i), 20, i);  // s11 best, s00 worst
  auto w = weights();
  EXPECT_EQ(w.size(), 10u);
  EXPECT_FALSE(w.contains("s00"));
  EXPECT_FALSE(w.contains("s01"));
  EXPECT_TRUE(w.contains("s02"));
  EXPECT_TRUE(w.contains("s11"));
}

class EffectivenessTest : public StatisticsTest {
protected:
  // wins and losses spread over two hours of the same key.
  void trades(int wins, int losses) {
    // i % 2 alternates between hours 9 and 10, so the trades land in two rows and the expected
    // totals come out only if the update adds the hours together.
    for (int i = 0; i < wins; ++i) ASSERT_TRUE(record(db, "rsi", 1.0, Exit::TakeProfit, "h1", 9 + i % 2));
    for (int i = 0; i < losses; ++i) ASSERT_TRUE(record(db, "rsi", -1.0, Exit::StopLoss, "h1", 9 + i % 2));
  }
  std::vector<std::string> effectiveness() {
    return rows_of(db.connection(), "SELECT live_win_rate, live_trades, backtest_win_rate, round(drift_pct, 4), "
                                    "active, disabled_reason FROM strategy_effectiveness");
  }
};

TEST_F(EffectivenessTest, DriftBelowMinusTwentyOverTenTradesDisables) {
  trades(4, 6);
  ASSERT_TRUE(db.update_effectiveness("EURUSD", "rsi", "h1", 0.6));
  // 4 of 10 is 0.4, and (0.4 - 0.6) / 0.6 is -33.3%. The drift is relative to the backtest rate,
  // not the plain difference of -20 points.
  EXPECT_EQ(effectiveness(), std::vector<std::string>{"0.4|10|0.6|-33.3333|0|live win rate 40.0% vs backtest 60.0% "
                                                      "(drift -33.3%)"});
  EXPECT_FALSE(db.is_strategy_active("EURUSD", "rsi", "h1"));
  // The verdict is kept per timeframe, and one without a verdict counts as active.
  EXPECT_TRUE(db.is_strategy_active("EURUSD", "rsi", "m5"));

  // A later call that finds the drift acceptable turns it back on.
  ASSERT_TRUE(db.update_effectiveness("EURUSD", "rsi", "h1", 0.45));
  // Against 0.45 the same trades drift by only -11.1%, which is within the limit.
  EXPECT_TRUE(db.is_strategy_active("EURUSD", "rsi", "h1"));
  auto rows = effectiveness();
  // The second update rewrites the existing row, and the old reason is cleared along with the
  // flag.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].ends_with("|1|NULL")) << rows[0];
}

TEST_F(EffectivenessTest, FewerThanTenTradesStayActive) {
  // 4 of 9 drifts by -25.9%, beyond the limit, so only the missing tenth trade keeps the strategy
  // active.
  trades(4, 5);
  ASSERT_TRUE(db.update_effectiveness("EURUSD", "rsi", "h1", 0.6));
  auto rows = effectiveness();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].starts_with("0.444444444444444|9|0.6|-25.9259|1|NULL")) << rows[0];
  EXPECT_TRUE(db.is_strategy_active("EURUSD", "rsi", "h1"));
}

TEST_F(EffectivenessTest, NoBacktestRateMeansNoDrift) {
  trades(1, 19);
  // A backtest rate of 0 cannot serve as a divisor, so the drift is stored as 0.0 and the strategy
  // stays active even at 1 win in 20.
  ASSERT_TRUE(db.update_effectiveness("EURUSD", "rsi", "h1", 0.0));
  EXPECT_EQ(effectiveness(), std::vector<std::string>{"0.05|20|0.0|0.0|1|NULL"});
}

TEST_F(EffectivenessTest, WithoutStatisticsNothingIsWrittenAndTheStrategyIsActive) {
  // With no trades recorded the call still succeeds, but it leaves no row, and a missing row means
  // active.
  ASSERT_TRUE(db.update_effectiveness("EURUSD", "rsi", "h1", 0.6));
  EXPECT_TRUE(effectiveness().empty());
  EXPECT_TRUE(db.is_strategy_active("EURUSD", "rsi", "h1"));
}

}  // namespace
}  // namespace qz::core

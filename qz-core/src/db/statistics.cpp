/*
 * Keeps running totals of strategy results in SQLite and derives from them which strategies to
 * favour or switch off. record_performance folds one sample into the row for its symbol, strategy,
 * timeframe, hour and weekday. strategy_weights_for turns the best rows of one symbol and time
 * slot into weights. update_effectiveness sums the rows over hours and weekdays, compares the live
 * win rate with a backtest and stores an active flag, which is_strategy_active reads back.
 * Recording a sample leaves that flag as it is until update_effectiveness runs.
 */
#include "qz_core/db/database.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace qz::core {
namespace {

// Applied to a single row, so to one hour and weekday, while kMinTradesToDisable applies to the
// sum over all of them.
constexpr std::int64_t kMinTradesForWeight = 5;
constexpr std::int32_t kMinTradesToDisable = 10;
constexpr double kDisableDriftPct = -20.0;

CoreError wrap(std::string_view prefix, const CoreError& err) {
  // Takes detail() instead of the full text, so the kind's prefix does not appear twice in the
  // final message.
  return CoreError::database(fmt::format("{}: {}", prefix, err.detail()));
}

// Looks columns up by name, so the SELECT must deliver each name used here, in whatever order.
Result<StrategyPerformanceRow> read_performance_row(db::Row row) {
  StrategyPerformanceRow p;
  p.symbol = QZ_TRY(row.get<std::string>("symbol"));
  p.strategy = QZ_TRY(row.get<std::string>("strategy"));
  p.timeframe = QZ_TRY(row.get<std::string>("timeframe"));
  p.hour_utc = QZ_TRY(row.get<std::int32_t>("hour_utc"));
  p.day_of_week = QZ_TRY(row.get<std::int32_t>("day_of_week"));
  p.trades_count = QZ_TRY(row.get<std::int32_t>("trades_count"));
  p.wins = QZ_TRY(row.get<std::int32_t>("wins"));
  p.losses = QZ_TRY(row.get<std::int32_t>("losses"));
  p.total_profit = QZ_TRY(row.get<double>("total_profit"));
  p.avg_profit = QZ_TRY(row.get<double>("avg_profit"));
  p.profit_factor = QZ_TRY(row.get<double>("profit_factor"));
  p.sl_hits = QZ_TRY(row.get<std::int32_t>("sl_hits"));
  p.tp_hits = QZ_TRY(row.get<std::int32_t>("tp_hits"));
  p.trailing_hits = QZ_TRY(row.get<std::int32_t>("trailing_hits"));
  p.timeout_hits = QZ_TRY(row.get<std::int32_t>("timeout_hits"));
  // Derived on reading, not stored; a row without trades gets 0.0 instead of a division by zero.
  p.win_rate = p.trades_count > 0 ? static_cast<double>(p.wins) / p.trades_count : 0.0;
  return p;
}

}  // namespace

// The first sample of a slot inserts a row; later ones add to it. With 2 trades totalling 10.0, a
// profit of 5.0 gives an average of 15.0 / 3 = 5.0. With 2 wins and 1 loss, another win gives a
// factor of 3.0; while there are no losses the update stores 99.0 to avoid dividing by zero. The
// conflict clause needs a unique key on exactly these five columns.
Result<void> Database::record_performance(const PerformanceSample& s) {
  // The flags are added to counters in SQL, so they are bound as 1 or 0.
  auto flag = [](bool b) { return std::int32_t{b ? 1 : 0}; };
  // The right-hand sides read the row as it was before the update; the
  // profit factor is a ratio of counts, taken as REAL.
  auto r = conn_.execute(
      "INSERT INTO strategy_performance (symbol, strategy, timeframe, hour_utc, day_of_week, trades_count, wins, "
      "losses, total_profit, avg_profit, profit_factor, sl_hits, tp_hits, trailing_hits, timeout_hits, last_updated) "
      "VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6, ?7, ?8, ?8, 0.0, ?9, ?10, ?11, ?12, datetime('now')) "
      "ON CONFLICT(symbol, strategy, timeframe, hour_utc, day_of_week) DO UPDATE SET "
      "trades_count = trades_count + 1, "
      "wins = wins + ?6, "
      "losses = losses + ?7, "
      "total_profit = total_profit + ?8, "
      "avg_profit = (total_profit + ?8) / (trades_count + 1), "
      "profit_factor = CASE WHEN losses + ?7 > 0 THEN CAST(wins + ?6 AS REAL) / (losses + ?7) ELSE 99.0 END, "
      "sl_hits = sl_hits + ?9, "
      "tp_hits = tp_hits + ?10, "
      "trailing_hits = trailing_hits + ?11, "
      "timeout_hits = timeout_hits + ?12, "
      "last_updated = datetime('now')",
      s.symbol, s.strategy, s.timeframe, s.hour_utc, s.day_of_week, flag(s.win), flag(s.loss), s.profit,
      flag(s.sl_hit), flag(s.tp_hit), flag(s.trailing_hit), flag(s.timeout_hit));
  if (!r) return std::unexpected(wrap("record_trade", r.error()));
  return {};
}

Result<std::map<std::string, double>> Database::strategy_weights_for(std::string_view symbol, std::int32_t hour_utc,
                                                                      std::int32_t day_of_week) {
  // CAST keeps the win rate from being cut to 0 by integer division. The limit of 10 counts rows,
  // and a strategy can take several of them through different timeframes.
  auto stmt = conn_.prepare(
      "SELECT symbol, strategy, timeframe, hour_utc, day_of_week, trades_count, wins, losses, total_profit, "
      "avg_profit, profit_factor, sl_hits, tp_hits, trailing_hits, timeout_hits FROM strategy_performance "
      "WHERE symbol = ?1 AND hour_utc = ?2 AND day_of_week = ?3 AND trades_count >= ?4 "
      "ORDER BY CAST(wins AS REAL) / trades_count DESC, total_profit DESC LIMIT 10");
  if (!stmt) return std::unexpected(wrap("best_strategies_for", stmt.error()));
  if (auto bound = stmt->bind_all(symbol, hour_utc, day_of_week, kMinTradesForWeight); !bound) {
    return std::unexpected(wrap("best_strategies_for", bound.error()));
  }
  auto rows = QZ_TRY(stmt->collect(read_performance_row));
  std::map<std::string, double> weights;
  // Later (lower-ranked) rows of the same strategy overwrite earlier ones.
  for (const auto& row : rows) {
    // The weight stays between 0.7 and 1.5: a win rate of 0.7 gives 1.2, 0.1 gives 0.7, and 1.0
    // gives 1.5.
    weights[row.strategy] = 1.0 + std::min(std::max(row.win_rate - 0.5, -0.3), 0.5);
  }
  return weights;
}

bool Database::is_strategy_active(std::string_view symbol, std::string_view strategy, std::string_view timeframe) {
  auto stmt = conn_.prepare(
      "SELECT active FROM strategy_effectiveness WHERE symbol = ?1 AND strategy = ?2 AND timeframe = ?3");
  // Answers true on failure: a strategy stays active unless a stored flag was read and is 0.
  if (!stmt || !stmt->bind_all(symbol, strategy, timeframe)) return true;
  auto active = stmt->first([](db::Row row) { return row.get<std::int32_t>(0); });
  // The outer test covers a failed read, the inner one a combination with no row yet.
  if (!active || !*active) return true;
  return **active != 0;
}

Result<void> Database::update_effectiveness(std::string_view symbol, std::string_view strategy,
                                            std::string_view timeframe, double backtest_win_rate) {
  // The lambda gives QZ_TRY its own scope to return from, so all failures of the query get the
  // same prefix below.
  auto sums = [&]() -> Result<std::pair<std::int32_t, std::int32_t>> {
    // SUM over no rows is NULL, which the integer getter rejects; COALESCE makes it 0.
    auto stmt = QZ_TRY(conn_.prepare(
        "SELECT COALESCE(SUM(trades_count), 0), COALESCE(SUM(wins), 0) FROM strategy_performance "
        "WHERE symbol = ?1 AND strategy = ?2 AND timeframe = ?3"));
    QZ_TRY(stmt.bind_all(symbol, strategy, timeframe));
    // An aggregate without GROUP BY yields exactly one row, so the flag from step() needs no test.
    QZ_TRY(stmt.step());
    std::int32_t trades = QZ_TRY(stmt.row().get<std::int32_t>(0));
    std::int32_t wins = QZ_TRY(stmt.row().get<std::int32_t>(1));
    return std::pair{trades, wins};
  }();
  if (!sums) return std::unexpected(wrap("effectiveness query", sums.error()));
  auto [trades, wins] = *sums;
  // Leaves any stored row untouched and keeps the division below from a zero divisor.
  if (trades == 0) return {};

  double live_win_rate = static_cast<double>(wins) / trades;
  double drift_pct = 0.0;
  bool active = true;
  std::optional<std::string> disabled_reason;
  // Without a positive backtest rate there is nothing to measure drift against, so the strategy is
  // stored as active with drift 0.
  if (backtest_win_rate > 0.0) {
    drift_pct = (live_win_rate - backtest_win_rate) / backtest_win_rate * 100.0;
    if (drift_pct < kDisableDriftPct && trades >= kMinTradesToDisable) {
      active = false;
      disabled_reason = fmt::format("live win rate {:.1f}% vs backtest {:.1f}% (drift {:.1f}%)",
                                    live_win_rate * 100.0, backtest_win_rate * 100.0, drift_pct);
    }
  }

  // The state is worked out afresh each time and overwrites the row, so a strategy whose drift has
  // recovered becomes active again and its old reason is replaced.
  auto r = conn_.execute(
      "INSERT INTO strategy_effectiveness (symbol, strategy, timeframe, live_win_rate, live_trades, "
      "backtest_win_rate, drift_pct, active, disabled_reason, last_updated) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, datetime('now')) "
      "ON CONFLICT(symbol, strategy, timeframe) DO UPDATE SET live_win_rate = excluded.live_win_rate, "
      "live_trades = excluded.live_trades, backtest_win_rate = excluded.backtest_win_rate, "
      "drift_pct = excluded.drift_pct, active = excluded.active, disabled_reason = excluded.disabled_reason, "
      "last_updated = datetime('now')",
      symbol, strategy, timeframe, live_win_rate, trades, backtest_win_rate, drift_pct,
      std::int32_t{active ? 1 : 0}, disabled_reason);
  if (!r) return std::unexpected(wrap("update_effectiveness", r.error()));
  return {};
}

}  // namespace qz::core

#pragma once

// The local store: one SQLite connection to "kavrix.db" with its schema and
// the operations on every table. Not thread-safe: callers hold the handle's
// lock for the whole of each call.

#include "qz_core/candle.hpp"
#include "qz_core/db/records.hpp"
#include "qz_core/db/sqlite.hpp"
#include "qz_core/error.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qz::core {

// The statement of Database::list_trades and its parameters in ?1, ?2, ... order.
struct TradeListQuery {
  std::string sql;
  std::vector<std::variant<std::string, std::int64_t>> params;
};
TradeListQuery build_list_trades_query(const std::optional<std::string>& status,
                                       const std::optional<std::string>& symbol, std::int64_t limit,
                                       std::int64_t offset);

// One closed trade's share of its strategy_performance row; fill it with
// designated initialisers so that no two counts can trade places.
struct PerformanceSample {
  std::string_view symbol;
  std::string_view strategy;
  std::string_view timeframe;
  std::int32_t hour_utc = 0;
  std::int32_t day_of_week = 0;
  bool win = false;
  bool loss = false;
  double profit = 0.0;
  bool sl_hit = false;
  bool tp_hit = false;
  bool trailing_hit = false;
  bool timeout_hit = false;
};

class Database {
public:
  // Opens (creating when missing) the file at `path`, which may be a "file:"
  // URI, makes it owner-only, and brings its schema up to date.
  static Result<Database> open(std::string_view path);

  Database(Database&&) noexcept = default;
  Database& operator=(Database&&) noexcept = default;

  db::Connection& connection() { return conn_; }

  // ---- trades ----
  Result<void> insert_trade(const TradeRecord& record);
  Result<std::optional<TradeRecord>> get_trade(std::string_view trade_id);
  // Fails with "Trade not found: {id}" when no trade has the id, and with
  // "Trade already closed: {id}" (changing nothing) when it is closed.
  Result<void> close_trade(std::string_view trade_id, double exit_price, std::string_view exit_time,
                           double profit_loss, double profit_loss_pct);
  Result<std::int64_t> delete_closed_trades();
  // Closed trades with from <= exit_time < to (as text), newest exit first.
  Result<std::vector<TradeRecord>> closed_trades_between(std::string_view from, std::string_view to);
  // Newest entry first; a negative limit means no limit.
  Result<std::vector<TradeRecord>> list_trades(const std::optional<std::string>& status,
                                               const std::optional<std::string>& symbol, std::int64_t limit,
                                               std::int64_t offset);
  Result<std::vector<TradeRecord>> open_trades();

  // ---- bot states ----
  // Inserts, or updates the row with this bot_id keeping its id and created_at.
  Result<void> save_bot_state(std::string_view symbol, std::string_view bot_id, std::int32_t running,
                              std::string_view config_json, const std::optional<std::string>& started_at,
                              const std::optional<std::string>& last_check_at,
                              const std::optional<std::string>& last_signal,
                              const std::optional<std::string>& last_error);
  Result<void> mark_bot_stopped(std::string_view bot_id);
  Result<std::vector<BotStateRow>> list_bot_states();

  // ---- candle cache ----
  // All or nothing, in one transaction; gives the number of candles written.
  Result<std::size_t> store_candles(std::string_view symbol, std::string_view timeframe,
                                    std::span<const Candle> candles);
  // The newest `limit` bars, oldest first.
  Result<std::vector<Candle>> cached_candles(std::string_view symbol, std::string_view timeframe,
                                             std::int64_t limit);
  Result<std::int64_t> count_cached_candles(std::string_view symbol, std::string_view timeframe);

  // ---- commission ledger ----
  // (sum of net_profit, sum of commission); (0.0, 0.0) when empty.
  Result<std::pair<double, double>> commission_totals();
  // Gives the new row id.
  Result<std::int64_t> record_history_reset(std::int64_t trades_cleared, double net_profit, double commission);
  // Newest first.
  Result<std::vector<CommissionEntry>> commission_history();

  // ---- strategy statistics ----
  Result<void> record_performance(const PerformanceSample& sample);
  // Strategy name to weight (0.7 to 1.5) from the best rows with at least 5 trades.
  Result<std::map<std::string, double>> strategy_weights_for(std::string_view symbol, std::int32_t hour_utc,
                                                              std::int32_t day_of_week);
  // True unless the effectiveness row says inactive; never fails.
  bool is_strategy_active(std::string_view symbol, std::string_view strategy, std::string_view timeframe);
  Result<void> update_effectiveness(std::string_view symbol, std::string_view strategy,
                                    std::string_view timeframe, double backtest_win_rate);

private:
  explicit Database(db::Connection conn) : conn_(std::move(conn)) {}
  Result<std::vector<TradeRecord>> query_trades(std::string_view sql);

  db::Connection conn_;
};

// Sum of profit_loss over closed trades; 0.0 when there are none.
Result<double> closed_profit_sum(Database& db);
Result<std::int64_t> closed_trade_count(Database& db);

}  // namespace qz::core

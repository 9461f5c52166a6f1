#pragma once

// Rows of the local store as the application reads and writes them.

#include "qz_core/db/sqlite.hpp"
#include "qz_core/error.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace qz::core {

// One row of "trades".
struct TradeRecord {
  std::optional<std::int64_t> id;  // given by SQLite; absent before insertion
  std::string trade_id;
  std::string symbol;
  std::optional<std::string> bot_id;
  std::string order_type;  // "buy" or "sell"
  double entry_price = 0.0;
  std::optional<double> exit_price;
  double lot_size = 0.0;
  std::string status = "open";  // "open", "closed" or "cancelled"
  std::optional<double> profit_loss;
  std::optional<double> profit_loss_pct;
  std::string entry_time;  // RFC 3339 UTC, "+00:00"
  std::optional<std::string> exit_time;
  std::string strategy;
  std::optional<std::string> signal_level;
  std::optional<std::string> signal_reason;
  std::optional<std::string> comment;
  std::optional<std::int64_t> mt5_order_id;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;

  bool operator==(const TradeRecord&) const = default;
};

// Reads the twenty columns of a "SELECT * FROM trades" row by name.
Result<TradeRecord> trade_from_row(const db::Row& row);

// One row of "bot_states".
struct BotStateRow {
  std::optional<std::int64_t> id;
  std::string symbol;
  std::string bot_id;
  std::int32_t running = 0;
  std::string config_json;
  std::optional<std::string> started_at;
  std::optional<std::string> last_check_at;
  std::optional<std::string> last_signal;
  std::optional<std::string> last_error;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;

  bool operator==(const BotStateRow&) const = default;
};

// Reads the eleven columns of a bot_states row by name.
Result<BotStateRow> read_bot_state_row(const db::Row& row);

// One row of "commission_ledger".
struct CommissionEntry {
  std::int64_t id = 0;
  std::string reason;
  double net_profit = 0.0;
  double commission = 0.0;
  std::int64_t trades_cleared = 0;
  std::string created_at;

  bool operator==(const CommissionEntry&) const = default;
};

// One row of "strategy_performance" as the weight query reads it.
struct StrategyPerformanceRow {
  std::string symbol;
  std::string strategy;
  std::string timeframe;
  std::int32_t hour_utc = 0;
  std::int32_t day_of_week = 0;
  std::int32_t trades_count = 0;
  std::int32_t wins = 0;
  std::int32_t losses = 0;
  double total_profit = 0.0;
  double avg_profit = 0.0;
  double profit_factor = 0.0;
  std::int32_t sl_hits = 0;
  std::int32_t tp_hits = 0;
  std::int32_t trailing_hits = 0;
  std::int32_t timeout_hits = 0;
  double win_rate = 0.0;  // wins / trades_count, 0 without trades

  bool operator==(const StrategyPerformanceRow&) const = default;
};

}  // namespace qz::core

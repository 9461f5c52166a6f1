/*
 * Writes trades to the trades table and reads them back as TradeRecords, with trade_from_row as
 * the common row mapping. A trade is inserted with the status it carries, and close_trade fills in
 * its exit and sets the status to closed at most once. The closed rows are what the period query,
 * the profit sum, the count and the bulk delete work on. Times are ordered and compared as SQL
 * values in the form they were stored, so callers need one format that sorts by time.
 */
#include "qz_core/db/database.hpp"

#include <fmt/format.h>

namespace qz::core {

// Columns are found by name, which is why the queries can use SELECT * whatever the column order.
// A NULL is accepted just for the optional fields; elsewhere it makes the row an error.
Result<TradeRecord> trade_from_row(const db::Row& row) {
  TradeRecord t;
  t.id = QZ_TRY(row.get<std::optional<std::int64_t>>("id"));
  t.trade_id = QZ_TRY(row.get<std::string>("trade_id"));
  t.symbol = QZ_TRY(row.get<std::string>("symbol"));
  t.bot_id = QZ_TRY(row.get<std::optional<std::string>>("bot_id"));
  t.order_type = QZ_TRY(row.get<std::string>("order_type"));
  t.entry_price = QZ_TRY(row.get<double>("entry_price"));
  t.exit_price = QZ_TRY(row.get<std::optional<double>>("exit_price"));
  t.lot_size = QZ_TRY(row.get<double>("lot_size"));
  t.status = QZ_TRY(row.get<std::string>("status"));
  t.profit_loss = QZ_TRY(row.get<std::optional<double>>("profit_loss"));
  t.profit_loss_pct = QZ_TRY(row.get<std::optional<double>>("profit_loss_pct"));
  t.entry_time = QZ_TRY(row.get<std::string>("entry_time"));
  t.exit_time = QZ_TRY(row.get<std::optional<std::string>>("exit_time"));
  t.strategy = QZ_TRY(row.get<std::string>("strategy"));
  t.signal_level = QZ_TRY(row.get<std::optional<std::string>>("signal_level"));
  t.signal_reason = QZ_TRY(row.get<std::optional<std::string>>("signal_reason"));
  t.comment = QZ_TRY(row.get<std::optional<std::string>>("comment"));
  t.mt5_order_id = QZ_TRY(row.get<std::optional<std::int64_t>>("mt5_order_id"));
  t.created_at = QZ_TRY(row.get<std::optional<std::string>>("created_at"));
  t.updated_at = QZ_TRY(row.get<std::optional<std::string>>("updated_at"));
  return t;
}

TradeListQuery build_list_trades_query(const std::optional<std::string>& status,
                                       const std::optional<std::string>& symbol, std::int64_t limit,
                                       std::int64_t offset) {
  // Only fixed pieces and placeholder numbers go into the text; the values
  // are bound.
  TradeListQuery q;
  std::string conditions;
  // The next placeholder number. It must stay one ahead of q.params.size(), since list_trades
  // binds the values by position.
  int n = 1;
  auto add = [&](std::string_view column, const std::string& value) {
    if (!conditions.empty()) conditions += " AND ";
    conditions += fmt::format("{} = ?{}", column, n++);
    q.params.emplace_back(value);
  };
  // With both filters, status is ?1, symbol ?2, limit ?3 and offset ?4; with symbol alone, they
  // are ?1, ?2 and ?3. Each value is pushed in the order its number is given out.
  if (status) add("status", *status);
  if (symbol) add("symbol", *symbol);
  std::string filter = conditions.empty() ? std::string() : "WHERE " + conditions;
  // SQLite reads a negative LIMIT as no limit.
  q.sql = fmt::format("SELECT * FROM trades {} ORDER BY entry_time DESC LIMIT ?{} OFFSET ?{}", filter, n, n + 1);
  q.params.emplace_back(limit);
  q.params.emplace_back(offset);
  return q;
}

Result<std::vector<TradeRecord>> Database::query_trades(std::string_view sql) {
  // Nothing is bound here, so sql must be complete without parameters.
  auto stmt = QZ_TRY(conn_.prepare(sql));
  return stmt.collect(trade_from_row);
}

// Leaves out id, created_at and updated_at: values set for them in the record are not stored.
Result<void> Database::insert_trade(const TradeRecord& t) {
  return conn_.execute(
      "INSERT INTO trades (trade_id, symbol, bot_id, order_type, entry_price, exit_price, lot_size, status, "
      "profit_loss, profit_loss_pct, entry_time, exit_time, strategy, signal_level, signal_reason, comment, "
      "mt5_order_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)",
      t.trade_id, t.symbol, t.bot_id, t.order_type, t.entry_price, t.exit_price, t.lot_size, t.status,
      t.profit_loss, t.profit_loss_pct, t.entry_time, t.exit_time, t.strategy, t.signal_level, t.signal_reason,
      t.comment, t.mt5_order_id);
}

Result<std::optional<TradeRecord>> Database::get_trade(std::string_view trade_id) {
  auto stmt = QZ_TRY(conn_.prepare("SELECT * FROM trades WHERE trade_id = ?1"));
  QZ_TRY(stmt.bind_all(trade_id));
  // An unknown id gives an empty optional, so callers can tell it from a failed query.
  return stmt.first(trade_from_row);
}

// Three outcomes: success, an error with the TradeAlreadyClosed reason, or a plain error for an
// unknown id. The status test sits in the UPDATE itself, so checking and closing are one step and
// two closers cannot both succeed.
Result<void> Database::close_trade(std::string_view trade_id, double exit_price, std::string_view exit_time,
                                   double profit_loss, double profit_loss_pct) {
  // A second close must not overwrite the first exit.
  QZ_TRY(conn_.execute("UPDATE trades SET exit_price = ?1, exit_time = ?2, profit_loss = ?3, profit_loss_pct = ?4, "
                       "status = ?5, updated_at = datetime('now') WHERE trade_id = ?6 AND status <> 'closed'",
                       exit_price, exit_time, profit_loss, profit_loss_pct, "closed", trade_id));
  // Must directly follow the UPDATE, as another write would change the count. The SELECT below
  // just finds out why no row matched.
  if (conn_.changes() > 0) return {};
  auto stmt = QZ_TRY(conn_.prepare("SELECT status FROM trades WHERE trade_id = ?1"));
  QZ_TRY(stmt.bind_all(trade_id));
  bool exists = QZ_TRY(stmt.step());
  if (exists) {
    return std::unexpected(CoreError::database(fmt::format("Trade already closed: {}", trade_id))
                               .with_reason(CoreError::Reason::TradeAlreadyClosed));
  }
  return std::unexpected(CoreError::database(fmt::format("Trade not found: {}", trade_id)));
}

Result<std::int64_t> Database::delete_closed_trades() {
  QZ_TRY(conn_.execute("DELETE FROM trades WHERE status = 'closed'"));
  // The number of rows the DELETE removed; 0 when there were no closed trades, which is not an
  // error.
  return conn_.changes();
}

Result<std::vector<TradeRecord>> Database::closed_trades_between(std::string_view from, std::string_view to) {
  // The range includes from and excludes to, so a trade on the border of two adjacent periods
  // falls into just one. A NULL exit_time matches neither bound.
  auto stmt = QZ_TRY(conn_.prepare("SELECT * FROM trades WHERE status = 'closed' AND exit_time >= ?1 "
                                   "AND exit_time < ?2 ORDER BY exit_time DESC"));
  QZ_TRY(stmt.bind_all(from, to));
  return stmt.collect(trade_from_row);
}

Result<std::vector<TradeRecord>> Database::list_trades(const std::optional<std::string>& status,
                                                       const std::optional<std::string>& symbol,
                                                       std::int64_t limit, std::int64_t offset) {
  TradeListQuery q = build_list_trades_query(status, symbol, limit, offset);
  auto stmt = QZ_TRY(conn_.prepare(q.sql));
  int index = 0;
  for (const auto& param : q.params) {
    // Raised before binding because SQLite's parameters start at 1.
    ++index;
    // The value's type picks the bind overload: text for the filters, 64-bit integers for limit
    // and offset.
    QZ_TRY(std::visit([&](const auto& v) { return stmt.bind(index, v); }, param));
  }
  return stmt.collect(trade_from_row);
}

Result<std::vector<TradeRecord>> Database::open_trades() {
  return query_trades("SELECT * FROM trades WHERE status = 'open' ORDER BY entry_time DESC");
}

Result<double> closed_profit_sum(Database& db) {
  // SUM over no rows is NULL, which the double getter would refuse; COALESCE turns it into 0.0.
  auto stmt = QZ_TRY(db.connection().prepare("SELECT COALESCE(SUM(profit_loss), 0.0) FROM trades WHERE status = 'closed'"));
  QZ_TRY(stmt.step());
  return stmt.row().get<double>(0);
}

Result<std::int64_t> closed_trade_count(Database& db) {
  auto stmt = QZ_TRY(db.connection().prepare("SELECT COUNT(*) FROM trades WHERE status = 'closed'"));
  // COUNT yields one row even for an empty table, so a successful step leaves a row to read.
  QZ_TRY(stmt.step());
  return stmt.row().get<std::int64_t>(0);
}

}  // namespace qz::core

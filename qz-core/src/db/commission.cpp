/*
 * Keeps a ledger of profit and commission sums, adding one row when the trade history is reset,
 * and reads it back as totals or as a list.
 */
#include "qz_core/db/database.hpp"

namespace qz::core {

Result<std::pair<double, double>> Database::commission_totals() {
  // SUM over an empty table is NULL, which COALESCE turns into 0.0, so an empty ledger reads as
  // two zeros.
  auto stmt = QZ_TRY(
      conn_.prepare("SELECT COALESCE(SUM(net_profit), 0.0), COALESCE(SUM(commission), 0.0) FROM commission_ledger"));
  QZ_TRY(stmt.step());
  auto row = stmt.row();
  double net_profit = QZ_TRY(row.get<double>(0));
  double commission = QZ_TRY(row.get<double>(1));
  return std::pair{net_profit, commission};
}

Result<std::int64_t> Database::record_history_reset(std::int64_t trades_cleared, double net_profit,
                                                    double commission) {
  QZ_TRY(conn_.execute("INSERT INTO commission_ledger (reason, net_profit, commission, trades_cleared) "
                       "VALUES (?1, ?2, ?3, ?4)",
                       "trade_history_reset", net_profit, commission, trades_cleared));
  // The row id is that of the connection's latest insert, so it must be read before another insert
  // runs.
  return conn_.last_insert_rowid();
}

Result<std::vector<CommissionEntry>> Database::commission_history() {
  // created_at defaults to whole seconds, so id decides the order of entries made within the same
  // second.
  auto stmt = QZ_TRY(conn_.prepare("SELECT id, reason, net_profit, commission, trades_cleared, created_at "
                                   "FROM commission_ledger ORDER BY created_at DESC, id DESC"));
  return stmt.collect([](db::Row row) -> Result<CommissionEntry> {
    CommissionEntry e;
    e.id = QZ_TRY(row.get<std::int64_t>(0));
    e.reason = QZ_TRY(row.get<std::string>(1));
    e.net_profit = QZ_TRY(row.get<double>(2));
    e.commission = QZ_TRY(row.get<double>(3));
    e.trades_cleared = QZ_TRY(row.get<std::int64_t>(4));
    e.created_at = QZ_TRY(row.get<std::string>(5));
    return e;
  });
}

}  // namespace qz::core

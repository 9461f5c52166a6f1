/*
 * Caches price bars per symbol and timeframe in the candles table. Writing goes through one
 * prepared statement inside one transaction; reading fetches the newest bars and hands them back
 * oldest first.
 */
#include "qz_core/db/database.hpp"

#include "qz_core/time.hpp"

#include <algorithm>
#include <chrono>

namespace qz::core {
namespace {

using std::chrono::seconds;

// A stored bar time outside the range every use of a time can take reads as
// now, so that every time read back can be formatted and compared like any
// other.
std::chrono::sys_seconds bar_time(std::int64_t time_unix) {
  if (!in_time_range(time_unix)) return std::chrono::floor<seconds>(std::chrono::system_clock::now());
  return from_unix(time_unix);
}

// Reads by position, so the numbers must follow the column order of the SELECT in cached_candles.
// The two volumes may be NULL and stay optional.
Result<Candle> read_candle(db::Row row) {
  Candle c{};
  c.time = bar_time(QZ_TRY(row.get<std::int64_t>(0)));
  c.open = QZ_TRY(row.get<double>(1));
  c.high = QZ_TRY(row.get<double>(2));
  c.low = QZ_TRY(row.get<double>(3));
  c.close = QZ_TRY(row.get<double>(4));
  c.tick_volume = QZ_TRY(row.get<std::optional<double>>(5));
  c.volume = QZ_TRY(row.get<std::optional<double>>(6));
  return c;
}

Result<void> write_candles(db::Connection& conn, std::string_view symbol, std::string_view timeframe,
                           std::span<const Candle> candles) {
  // The primary key is symbol, timeframe and time, so a bar stored again replaces the earlier row,
  // and of two bars with the same time in one batch the last one stays.
  auto stmt = QZ_TRY(conn.prepare(
      "INSERT OR REPLACE INTO candles (symbol, timeframe, time_unix, open, high, low, close, tick_volume, volume) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"));
  // Bindings survive reset, so the two texts are copied once per batch.
  QZ_TRY(stmt.bind(1, symbol));
  QZ_TRY(stmt.bind(2, timeframe));
  for (const Candle& c : candles) {
    QZ_TRY(stmt.bind(3, to_unix(c.time)));
    QZ_TRY(stmt.bind(4, c.open));
    QZ_TRY(stmt.bind(5, c.high));
    QZ_TRY(stmt.bind(6, c.low));
    QZ_TRY(stmt.bind(7, c.close));
    QZ_TRY(stmt.bind(8, c.tick_volume));
    QZ_TRY(stmt.bind(9, c.volume));
    QZ_TRY(stmt.execute());
    // SQLite refuses new bindings on a statement that has been stepped but not reset, so the next
    // candle depends on this.
    QZ_TRY(stmt.reset());
  }
  return {};
}

}  // namespace

Result<std::size_t> Database::store_candles(std::string_view symbol, std::string_view timeframe,
                                            std::span<const Candle> candles) {
  auto tx = QZ_TRY(db::Transaction::begin(conn_));
  QZ_TRY(write_candles(conn_, symbol, timeframe, candles));
  QZ_TRY(tx.commit());
  // This counts the candles passed in, not the rows left: two with the same time count as 2 but
  // leave one row.
  return candles.size();
}

Result<std::vector<Candle>> Database::cached_candles(std::string_view symbol, std::string_view timeframe,
                                                     std::int64_t limit) {
  // Descending order makes LIMIT keep the newest bars, and the reversal below restores time order.
  // With bars at 10, 20, 30 and 40 and a limit of 2, the query yields 40, 30 and the caller gets
  // 30, 40. SQLite takes a negative limit as no limit.
  auto stmt = QZ_TRY(conn_.prepare("SELECT time_unix, open, high, low, close, tick_volume, volume FROM candles "
                                   "WHERE symbol = ?1 AND timeframe = ?2 ORDER BY time_unix DESC LIMIT ?3"));
  QZ_TRY(stmt.bind_all(symbol, timeframe, limit));
  auto candles = QZ_TRY(stmt.collect(read_candle));
  std::reverse(candles.begin(), candles.end());
  return candles;
}

Result<std::int64_t> Database::count_cached_candles(std::string_view symbol, std::string_view timeframe) {
  auto stmt = QZ_TRY(conn_.prepare("SELECT COUNT(*) FROM candles WHERE symbol = ?1 AND timeframe = ?2"));
  QZ_TRY(stmt.bind_all(symbol, timeframe));
  // COUNT(*) yields exactly one row, 0 when nothing matches, so there is a row to read after a
  // successful step.
  QZ_TRY(stmt.step());
  return stmt.row().get<std::int64_t>(0);
}

}  // namespace qz::core

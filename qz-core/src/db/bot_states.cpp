/*
 * Stores and reads the saved state of each bot in the bot_states table, one row per bot_id. Saving
 * inserts or overwrites a whole row, stopping changes only the running flag and the update time,
 * and listing turns rows into BotStateRow through the shared reader.
 */
#include "qz_core/db/database.hpp"

#include <fmt/format.h>

namespace qz::core {

// Columns are looked up by name, so a query may select them in any order as long as it uses these
// names.
Result<BotStateRow> read_bot_state_row(const db::Row& row) {
  BotStateRow b;
  b.id = QZ_TRY(row.get<std::optional<std::int64_t>>("id"));
  b.symbol = QZ_TRY(row.get<std::string>("symbol"));
  b.bot_id = QZ_TRY(row.get<std::string>("bot_id"));
  b.running = QZ_TRY(row.get<std::int32_t>("running"));
  b.config_json = QZ_TRY(row.get<std::string>("config_json"));
  b.started_at = QZ_TRY(row.get<std::optional<std::string>>("started_at"));
  b.last_check_at = QZ_TRY(row.get<std::optional<std::string>>("last_check_at"));
  b.last_signal = QZ_TRY(row.get<std::optional<std::string>>("last_signal"));
  b.last_error = QZ_TRY(row.get<std::optional<std::string>>("last_error"));
  b.created_at = QZ_TRY(row.get<std::optional<std::string>>("created_at"));
  b.updated_at = QZ_TRY(row.get<std::optional<std::string>>("updated_at"));
  return b;
}

Result<void> Database::save_bot_state(std::string_view symbol, std::string_view bot_id, std::int32_t running,
                                      std::string_view config_json, const std::optional<std::string>& started_at,
                                      const std::optional<std::string>& last_check_at,
                                      const std::optional<std::string>& last_signal,
                                      const std::optional<std::string>& last_error) {
  // The conflict clause relies on bot_id being UNIQUE. On a second save id and created_at keep
  // their first values, while an empty optional overwrites what was stored: saving without
  // last_error clears an old error.
  return conn_.execute(
      "INSERT INTO bot_states (symbol, bot_id, running, config_json, started_at, last_check_at, last_signal, "
      "last_error) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
      "ON CONFLICT(bot_id) DO UPDATE SET symbol = excluded.symbol, running = excluded.running, "
      "config_json = excluded.config_json, started_at = excluded.started_at, "
      "last_check_at = excluded.last_check_at, last_signal = excluded.last_signal, "
      "last_error = excluded.last_error, updated_at = datetime('now')",
      symbol, bot_id, running, config_json, started_at, last_check_at, last_signal, last_error);
}

Result<void> Database::mark_bot_stopped(std::string_view bot_id) {
  QZ_TRY(conn_.execute("UPDATE bot_states SET running = ?1, updated_at = datetime('now') WHERE bot_id = ?2",
                       std::int64_t{0}, bot_id));
  // SQLite counts the rows the WHERE clause matched, even when running was already 0, so stopping
  // a bot twice succeeds and only an unknown bot_id is an error. The count belongs to the latest
  // change, so no other write may come between.
  if (conn_.changes() == 0) {
    return std::unexpected(CoreError::database(fmt::format("Bot state not found for bot_id: {}", bot_id)));
  }
  return {};
}

Result<std::vector<BotStateRow>> Database::list_bot_states() {
  auto stmt = QZ_TRY(conn_.prepare(
      "SELECT id, symbol, bot_id, running, config_json, started_at, last_check_at, last_signal, last_error, "
      "created_at, updated_at FROM bot_states ORDER BY bot_id"));
  return stmt.collect(read_bot_state_row);
}

}  // namespace qz::core

#include "qz_core/db/database.hpp"

#include "db/schema.hpp"
#include "qz_core/text.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace qz::core {
namespace {

constexpr int kBusyTimeoutMs = 5000;
constexpr mode_t kOwnerOnly = 0600;

CoreError wrap(std::string_view prefix, const CoreError& err) {
  return CoreError::database(fmt::format("{}: {}", prefix, err.detail()));
}

// The file a path or "file:" URI names, as SQLite reads it; none for
// in-memory databases and URIs we do not understand.
std::optional<std::string> file_of(std::string_view path) {
  if (!path.starts_with("file:")) {
    if (path.empty() || path == ":memory:") return std::nullopt;
    return std::string(path);
  }
  std::string_view rest = path.substr(5);
  std::string_view query;
  if (auto q = rest.find_first_of("?#"); q != std::string_view::npos) {
    query = rest.substr(q);
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    if (!authority.empty() && authority != "localhost") return std::nullopt;
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  if (query.find("mode=memory") != std::string_view::npos) return std::nullopt;
  std::string out = percent_decode(rest);
  if (out.empty() || out == ":memory:" || out.find('\0') != std::string::npos) return std::nullopt;
  return out;
}

// Creates a missing database file owner-only before SQLite opens it: SQLite
// would create it world-readable (and its -wal and -shm files take the mode
// of the database file). An existing file is not touched here.
void create_owner_only(std::string_view path) {
  auto file = file_of(path);
  if (!file) return;
  int fd = ::open(file->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kOwnerOnly);
  if (fd >= 0) ::close(fd);
  // Any failure is SQLite's to report when it opens the path.
}

// The backfill of bot ids of bot_states. A config_json that is not JSON
// counts as having no strategy rather than failing the whole open.
constexpr const char* kBotStatesBackfill =
    "UPDATE bot_states SET bot_id = symbol || ':' || "
    "COALESCE(CASE WHEN json_valid(config_json) THEN json_extract(config_json, '$.strategy') END, 'unknown') "
    "WHERE bot_id IS NULL OR bot_id = ''";

Result<bool> bot_states_is_legacy(db::Connection& conn) {
  auto stmt = QZ_TRY(conn.prepare("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'bot_states'"));
  auto sql = QZ_TRY(stmt.first([](db::Row row) { return row.get<std::optional<std::string>>(0); }));
  if (!sql) return false;
  return sql->value_or("").find("symbol TEXT NOT NULL UNIQUE") != std::string::npos;
}

// Adds a column unless the table has it already; any other failure stops the open.
Result<void> add_column(db::Connection& conn, std::string_view table, std::string_view column) {
  auto r = conn.execute_batch(fmt::format("ALTER TABLE {} ADD COLUMN {}", table, column));
  if (r || r.error().detail().find("duplicate column name") != std::string::npos) return {};
  return std::unexpected(wrap("Migration failed", r.error()));
}

Result<void> migrate(db::Connection& conn) {
  if (auto r = conn.execute_batch("PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;"); !r) {
    return std::unexpected(wrap("Pragma setup failed", r.error()));
  }
  if (auto r = conn.execute_batch(db::kSchema); !r) return std::unexpected(wrap("Migration failed", r.error()));

  // Files made before the hit counters existed; on a current file each fails
  // because the column is there.
  for (const char* column : {"sl_hits INTEGER NOT NULL DEFAULT 0", "tp_hits INTEGER NOT NULL DEFAULT 0",
                             "trailing_hits INTEGER NOT NULL DEFAULT 0", "timeout_hits INTEGER NOT NULL DEFAULT 0"}) {
    QZ_TRY(add_column(conn, "strategy_performance", column));
  }

  // Trades from before bot ids were recorded.
  QZ_TRY(add_column(conn, "trades", "bot_id TEXT"));
  if (auto r = conn.execute_batch("UPDATE trades SET bot_id = symbol || ':' || strategy "
                                  "WHERE bot_id IS NULL OR bot_id = ''");
      !r) {
    return std::unexpected(wrap("trades bot_id backfill", r.error()));
  }
  if (auto r = conn.execute_batch("CREATE INDEX IF NOT EXISTS idx_trades_bot_id ON trades(bot_id)"); !r) {
    return std::unexpected(wrap("idx_trades_bot_id", r.error()));
  }

  // The old bot_states held one bot per symbol (symbol UNIQUE, no bot_id).
  bool legacy = bot_states_is_legacy(conn).value_or(false);
  if (legacy) QZ_TRY(add_column(conn, "bot_states", "bot_id TEXT"));
  if (auto r = conn.execute_batch(kBotStatesBackfill); !r) {
    return std::unexpected(wrap("bot_states bot_id backfill", r.error()));
  }
  if (legacy) {
    if (auto r = conn.execute_batch(db::kBotStatesRebuild); !r) {
      // A batch that stopped half-way leaves its transaction open.
      if (conn.in_transaction()) (void)conn.execute_batch("ROLLBACK");
      return std::unexpected(wrap("bot_states rebuild", r.error()));
    }
  }
  return {};
}

}  // namespace

Result<Database> Database::open(std::string_view path) {
  if (path.find('\0') == std::string_view::npos) create_owner_only(path);
  auto conn = db::Connection::open(
      path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!conn) return std::unexpected(wrap("Open failed", conn.error()));
  sqlite3_extended_result_codes(conn->handle(), 1);
  if (auto r = conn->set_busy_timeout(kBusyTimeoutMs); !r) return std::unexpected(wrap("Open failed", r.error()));

  if (std::string file = conn->filename(); !file.empty()) (void)::chmod(file.c_str(), kOwnerOnly);

  if (auto r = migrate(*conn); !r) return std::unexpected(std::move(r).error());
  return Database(std::move(*conn));
}

}  // namespace qz::core

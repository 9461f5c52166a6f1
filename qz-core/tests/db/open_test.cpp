/*
 * Opens database files in different starting states, from absent to several old table layouts, and
 * checks what Database::open leaves behind. A migration test typically writes an old table through
 * a raw connection, lets a scope close it, opens the file as a Database and reads the result back.
 * rows_of turns each row into one string with its columns joined by '|', and schema_dump does the
 * same for the schema, so whole states can be compared at once. The failure tests compare the full
 * detail text, which names the migration step and ends in SQLite's own message.
 */
#include "db_fixture.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace qz::core {
namespace {

using testing::exec;
using testing::open_db;
using testing::raw_connection;
using testing::rows_of;
using testing::schema_dump;
using testing::TempDir;

// Returns the permission bits with the file type masked off. A failed stat gives 0, so a missing
// file shows up as a mismatch with 0600 and needs no error path of its own.
unsigned mode_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(DatabaseOpen, FreshFileGetsTheWholeSchemaOwnerOnlyWalAndForeignKeys) {
  TempDir dir;
  std::string path = dir.file("kavrix.db");
  auto opened = Database::open(path);
  ASSERT_TRUE(opened) << opened.error().to_string();
  Database& db = *opened;

  // SQLite creates sqlite_sequence itself for AUTOINCREMENT tables, so it is left out. The list is
  // exact and sorted by name: a new table in the schema has to be added here at its place.
  EXPECT_EQ(rows_of(db.connection(), "SELECT name FROM sqlite_master WHERE type = 'table' "
                                     "AND name <> 'sqlite_sequence' ORDER BY name"),
            (std::vector<std::string>{"backtests", "bot_states", "candles", "commission_ledger",
                                      "forex_strategy_sweep_results", "gold_ewrsi_daily_results",
                                      "gold_ewrsi_sweep_results", "learning_results", "prediction_reports",
                                      "strategy_effectiveness", "strategy_performance", "trades"}));
  // The sqlite_autoindex entries are the ones SQLite makes for UNIQUE and PRIMARY KEY constraints.
  // Filtering them out leaves the indexes that the schema creates by name, each paired with its
  // table.
  EXPECT_EQ(rows_of(db.connection(), "SELECT name || ' ON ' || tbl_name FROM sqlite_master WHERE type = 'index' "
                                     "AND name NOT LIKE 'sqlite_autoindex%' ORDER BY name"),
            (std::vector<std::string>{
                "idx_bot_states_symbol ON bot_states", "idx_candles_symbol_tf_time ON candles",
                "idx_forex_sweep_pf ON forex_strategy_sweep_results",
                "idx_forex_sweep_run ON forex_strategy_sweep_results",
                "idx_gold_ewrsi_daily_day ON gold_ewrsi_daily_results",
                "idx_gold_ewrsi_daily_lookup ON gold_ewrsi_daily_results",
                "idx_gold_ewrsi_pf ON gold_ewrsi_sweep_results", "idx_gold_ewrsi_run ON gold_ewrsi_sweep_results",
                "idx_strategy_perf_lookup ON strategy_performance", "idx_trades_bot_id ON trades",
                "idx_trades_entry_time ON trades", "idx_trades_status ON trades", "idx_trades_symbol ON trades"}));

  EXPECT_EQ(rows_of(db.connection(), "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  // Unlike WAL mode, which is stored in the file, foreign key enforcement belongs to a connection.
  // It has to be read through the very connection that Database::open set up.
  EXPECT_EQ(rows_of(db.connection(), "PRAGMA foreign_keys"), std::vector<std::string>{"1"});

  // The companions of the open connection take the file's mode.
  EXPECT_EQ(mode_of(path), 0600u);
  // SQLite normally removes -wal and -shm when the last connection closes, so their modes can be
  // checked only while db is still open.
  EXPECT_EQ(mode_of(path + "-wal"), 0600u);
  EXPECT_EQ(mode_of(path + "-shm"), 0600u);
}

TEST(DatabaseOpen, OpeningAgainChangesNothing) {
  TempDir dir;
  std::string path = dir.file("kavrix.db");
  std::vector<std::string> first;
  {
    // The scope closes this handle before the next open, so the second run starts from a file that
    // nobody holds.
    Database db = open_db(path);
    first = schema_dump(db.connection());
  }
  Database again = open_db(path);
  // Opened while again is still alive, so the schema steps also run against a file with another
  // live connection.
  Database second_handle = open_db(path);  // the application holds two
  EXPECT_EQ(schema_dump(again.connection()), first);
  EXPECT_EQ(schema_dump(second_handle.connection()), first);
}

TEST(DatabaseOpen, ExistingFileIsMadeOwnerOnly) {
  TempDir dir;
  std::string path = dir.file("kavrix.db");
  {
    auto conn = raw_connection(path);
    exec(conn, "CREATE TABLE t (x)");
  }
  // Sets a known starting mode that differs from 0600. Without it the result would depend on the
  // umask of the process running the test.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  Database db = open_db(path);
  EXPECT_EQ(mode_of(path), 0600u);
}

TEST(DatabaseOpen, FileUriCreatesTheFileOwnerOnly) {
  TempDir dir;
  std::string path = dir.file("uri db.db");
  // The %20 in the URI becomes the space in the name on disk. Finding 0600 on the decoded path
  // shows that the mode was applied to the real file, with the scheme, the escape and the query
  // part resolved.
  auto opened = Database::open("file:" + dir.file("uri%20db.db") + "?cache=private");
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(rows_of(opened->connection(), "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
}

TEST(DatabaseOpen, UnopenablePathsFailWithOpenFailed) {
  TempDir dir;
  std::string with_nul = dir.file("kav");
  // Appended as a single char, because a string literal would end at the NUL. A C interface would
  // see only "kav", so the check below that no such file exists shows the path was refused and not
  // cut short.
  with_nul += '\0';
  with_nul += "rix.db";
  auto nul = Database::open(with_nul);
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().kind(), CoreError::Kind::Database);
  EXPECT_TRUE(nul.error().detail().starts_with("Open failed: ")) << nul.error().detail();
  EXPECT_FALSE(std::filesystem::exists(dir.file("kav")));

  // SQLite can create a missing file but not missing directories, so this path reaches SQLite and
  // brings back its own message after the prefix.
  auto missing_dir = Database::open(dir.file("no/such/dir/kavrix.db"));
  ASSERT_FALSE(missing_dir);
  EXPECT_EQ(missing_dir.error().detail(), "Open failed: unable to open database file");
}

// ---- files made by older versions ----

constexpr const char* kOldTrades = R"sql(
CREATE TABLE trades (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    trade_id TEXT NOT NULL UNIQUE,
    symbol TEXT NOT NULL,
    order_type TEXT NOT NULL CHECK(order_type IN ('buy', 'sell')),
    entry_price REAL NOT NULL,
    exit_price REAL,
    lot_size REAL NOT NULL,
    status TEXT NOT NULL DEFAULT 'open' CHECK(status IN ('open', 'closed', 'cancelled')),
    profit_loss REAL,
    profit_loss_pct REAL,
    entry_time TEXT NOT NULL,
    exit_time TEXT,
    strategy TEXT NOT NULL,
    signal_level TEXT,
    signal_reason TEXT,
    comment TEXT,
    mt5_order_id INTEGER,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
INSERT INTO trades (trade_id, symbol, order_type, entry_price, lot_size, entry_time, strategy)
    VALUES ('t1', 'EURUSD', 'buy', 1.1, 0.1, '2025-01-02T10:00:00+00:00', 'rsi'),
           ('t2', 'XAUUSD', 'sell', 2650.5, 0.2, '2025-01-03T10:00:00+00:00', 'macd');
)sql";

// This layout has none of the four hit counters. Its row holds 6 trades and 4 wins under a
// five-column unique key, so a later record with the same key has to update that row.
constexpr const char* kOldPerformance = R"sql(
CREATE TABLE strategy_performance (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    symbol TEXT NOT NULL,
    strategy TEXT NOT NULL,
    timeframe TEXT NOT NULL,
    hour_utc INTEGER NOT NULL,
    day_of_week INTEGER NOT NULL,
    trades_count INTEGER NOT NULL DEFAULT 0,
    wins INTEGER NOT NULL DEFAULT 0,
    losses INTEGER NOT NULL DEFAULT 0,
    total_profit REAL NOT NULL DEFAULT 0.0,
    avg_profit REAL NOT NULL DEFAULT 0.0,
    profit_factor REAL NOT NULL DEFAULT 0.0,
    last_updated TEXT NOT NULL DEFAULT (datetime('now')),
    UNIQUE(symbol, strategy, timeframe, hour_utc, day_of_week)
);
INSERT INTO strategy_performance (symbol, strategy, timeframe, hour_utc, day_of_week, trades_count, wins)
    VALUES ('EURUSD', 'rsi', 'h1', 9, 1, 6, 4);
)sql";

// symbol is UNIQUE here and there is no bot_id, which limits a symbol to one bot. SQLite cannot
// drop such a constraint with ALTER TABLE, so the table has to be rebuilt. Ids 7 and 9 are not
// consecutive, which tells copied ids from newly assigned ones, and the second config_json breaks
// off in the middle to cover unreadable JSON.
constexpr const char* kLegacyBotStates = R"sql(
CREATE TABLE bot_states (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    symbol TEXT NOT NULL UNIQUE,
    running INTEGER NOT NULL DEFAULT 0,
    config_json TEXT NOT NULL,
    started_at TEXT,
    last_check_at TEXT,
    last_signal TEXT,
    last_error TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
INSERT INTO bot_states (id, symbol, running, config_json, started_at, created_at, updated_at)
    VALUES (7, 'EURUSD', 1, '{"symbol":"EURUSD","strategy":"rsi"}', '2025-01-02T10:00:00+00:00',
            '2025-01-02 10:00:00', '2025-01-02 10:00:01'),
           (9, 'XAUUSD', 0, '{"symbol": "XAUUSD", "strategy": ', NULL,
            '2025-01-03 10:00:00', '2025-01-03 10:00:01');
)sql";

TEST(DatabaseOpen, TradesWithoutBotIdGainTheColumnFilledAndIndexed) {
  TempDir dir;
  std::string path = dir.file("kavrix.db");
  {
    auto conn = raw_connection(path);
    exec(conn, kOldTrades);
  }
  Database db = open_db(path);
  // The missing id is built from the row's own columns, symbol and strategy joined by a colon:
  // EURUSD and rsi give EURUSD:rsi.
  EXPECT_EQ(rows_of(db.connection(), "SELECT trade_id, bot_id FROM trades ORDER BY trade_id"),
            (std::vector<std::string>{"t1|EURUSD:rsi", "t2|XAUUSD:macd"}));
  // An index on bot_id can be built only once the column exists, so on an old file the column has
  // to be added before this index is created.
  EXPECT_EQ(rows_of(db.connection(), "SELECT name FROM sqlite_master WHERE name = 'idx_trades_bot_id'"),
            std::vector<std::string>{"idx_trades_bot_id"});
  // Rows are read by column name, so the column's place at the end does not matter.
  auto t1 = db.get_trade("t1");
  // The outer check covers a failed read and the inner one an absent row. The message picks
  // between them because error() may be called only when the result holds an error.
  ASSERT_TRUE(t1 && *t1) << (t1 ? "no row" : t1.error().to_string());
  EXPECT_EQ((*t1)->bot_id, "EURUSD:rsi");
  EXPECT_EQ((*t1)->strategy, "rsi");
  EXPECT_DOUBLE_EQ((*t1)->entry_price, 1.1);
}

TEST(DatabaseOpen, PerformanceWithoutHitCountersGainsThemAtZero) {
  TempDir dir;
  std::string path = dir.file("kavrix.db");
  {
    auto conn = raw_connection(path);
    exec(conn, kOldPerformance);
  }
  Database db = open_db(path);
  // The old counts stay at 6 and 4, and the new columns read 0 and not NULL, so later additions to
  // them work.
  EXPECT_EQ(rows_of(db.connection(), "SELECT trades_count, wins, sl_hits, tp_hits, trailing_hits, timeout_hits "
                                     "FROM strategy_performance"),
            std::vector<std::string>{"6|4|0|0|0|0"});
  // The counters work on the migrated table.
  ASSERT_TRUE(db.record_performance({.symbol = "EURUSD",
                                     .strategy = "rsi",
                                     .timeframe = "h1",
                                     .hour_utc = 9,
                                     .day_of_week = 1,
                                     .win = true,
                                     .profit = 5.0,
                                     .tp_hit = true}));
  // 6 trades and 4 wins become 7 and 5, and tp_hits goes from 0 to 1. A second row in place of an
  // update would show up as an extra string.
  EXPECT_EQ(rows_of(db.connection(), "SELECT trades_count, wins, tp_hits FROM strategy_performance"),
            std::vector<std::string>{"7|5|1"});
}

TEST(DatabaseOpen, LegacyBotStatesAreRebuiltKeyedByBotId) {
  TempDir dir;
  std::string path = dir.file("kavrix.db");
  {
    auto conn = raw_connection(path);
    exec(conn, kLegacyBotStates);
    // Id 11 is higher than the 9 of XAUUSD, yet this bot is expected second in the list below, so
    // the list cannot be in id order. Its JSON is valid but names no strategy, a different case
    // from the broken JSON.
    exec(conn, "INSERT INTO bot_states (id, symbol, config_json) VALUES (11, 'GBPUSD', '{\"symbol\":\"GBPUSD\"}')");
  }
  auto opened = Database::open(path);
  ASSERT_TRUE(opened) << opened.error().to_string();
  Database& db = *opened;

  auto rows = db.list_bot_states();
  ASSERT_TRUE(rows) << rows.error().to_string();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].bot_id, "EURUSD:rsi");
  // The rebuild copies ids and timestamps as they were. Fresh numbering would give 1 here, and
  // default timestamps would give the time of the migration.
  EXPECT_EQ((*rows)[0].id, 7);
  EXPECT_EQ((*rows)[0].running, 1);
  EXPECT_EQ((*rows)[0].started_at, "2025-01-02T10:00:00+00:00");
  EXPECT_EQ((*rows)[0].created_at, "2025-01-02 10:00:00");
  EXPECT_EQ((*rows)[0].updated_at, "2025-01-02 10:00:01");
  EXPECT_EQ((*rows)[1].bot_id, "GBPUSD:unknown");  // JSON without a strategy
  EXPECT_EQ((*rows)[1].id, 11);
  EXPECT_EQ((*rows)[2].bot_id, "XAUUSD:unknown");  // config_json that is not JSON
  EXPECT_EQ((*rows)[2].id, 9);
  // The broken text is carried over unchanged; only the derived bot id falls back to "unknown".
  EXPECT_EQ((*rows)[2].config_json, R"({"symbol": "XAUUSD", "strategy": )");

  auto create = rows_of(db.connection(), "SELECT sql FROM sqlite_master WHERE name = 'bot_states'");
  ASSERT_EQ(create.size(), 1u);
  // sqlite_master keeps the text of the CREATE statement, so the absence of this phrase shows that
  // the column constraint went away with the old table.
  EXPECT_EQ(create[0].find("symbol TEXT NOT NULL UNIQUE"), std::string::npos) << create[0];
  // Dropping a table drops its indexes too, so the index must exist on the rebuilt table and not
  // just on the one it replaced.
  EXPECT_EQ(rows_of(db.connection(), "SELECT name FROM sqlite_master WHERE tbl_name = 'bot_states' "
                                     "AND name = 'idx_bot_states_symbol'"),
            std::vector<std::string>{"idx_bot_states_symbol"});
  // A table still under this name would mean that the rebuild stopped before its last step.
  EXPECT_TRUE(rows_of(db.connection(), "SELECT name FROM sqlite_master WHERE name = 'bot_states_new'").empty());

  // A second bot on the same symbol is now possible; a second row with the same bot id is not.
  ASSERT_TRUE(db.save_bot_state("EURUSD", "EURUSD:macd", 1, "{}", std::nullopt, std::nullopt, std::nullopt,
                                std::nullopt));
  // The symbol differs from that of the row already holding this bot id, so the clash can come
  // only from bot_id.
  auto dup = db.connection().execute(
      "INSERT INTO bot_states (symbol, bot_id, config_json) VALUES ('GBPUSD', 'EURUSD:rsi', '{}')");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().detail(), "UNIQUE constraint failed: bot_states.bot_id");

  // Opening the migrated file again changes nothing.
  auto schema = schema_dump(db.connection());
  // Taken after the EURUSD:macd row was saved, so the comparison covers a row written by the
  // current code next to the migrated ones.
  auto data = rows_of(db.connection(), "SELECT * FROM bot_states ORDER BY id");
  Database again = open_db(path);
  EXPECT_EQ(schema_dump(again.connection()), schema);
  EXPECT_EQ(rows_of(again.connection(), "SELECT * FROM bot_states ORDER BY id"), data);
}

TEST(DatabaseOpen, OldTablesMigratedOnceAndThenLeftAlone) {
  TempDir dir;
  std::string path = dir.file("kavrix.db");
  {
    // All three old layouts share one file here, so the migrations have to work one after another
    // in a single open.
    auto conn = raw_connection(path);
    exec(conn, kOldTrades);
    exec(conn, kOldPerformance);
    exec(conn, kLegacyBotStates);
  }
  std::vector<std::string> schema, trades, performance;
  {
    Database db = open_db(path);
    schema = schema_dump(db.connection());
    // SELECT * also captures the column order, so a repeated rebuild that moved a column would be
    // noticed even with equal values.
    trades = rows_of(db.connection(), "SELECT * FROM trades ORDER BY id");
    performance = rows_of(db.connection(), "SELECT * FROM strategy_performance ORDER BY id");
  }
  Database db = open_db(path);
  EXPECT_EQ(schema_dump(db.connection()), schema);
  EXPECT_EQ(rows_of(db.connection(), "SELECT * FROM trades ORDER BY id"), trades);
  EXPECT_EQ(rows_of(db.connection(), "SELECT * FROM strategy_performance ORDER BY id"), performance);
}

TEST(DatabaseOpen, CurrentBotStateWithEmptyBotIdIsBackfilled) {
  TempDir dir;
  std::string path = dir.file("kavrix.db");
  // Each call adds rows behind the Database's back, closes that connection, then opens the file so
  // that the backfill sees them. The Database is local, so the file is closed again before the
  // next call.
  auto reopen_and_list = [&](const char* insert) {
    {
      auto conn = raw_connection(path);
      exec(conn, insert);
    }
    Database db = open_db(path);
    return rows_of(db.connection(), "SELECT symbol, bot_id FROM bot_states ORDER BY symbol");
  };
  // Opened only to create the current tables, which the raw inserts below need; the handle is
  // closed at once.
  open_db(path);
  // Only the empty id is filled, from the strategy in its JSON. USDJPY already has an id, so it is
  // kept, and its unreadable JSON does no harm.
  EXPECT_EQ(reopen_and_list("INSERT INTO bot_states (symbol, bot_id, config_json) VALUES "
                            "('EURUSD', '', '{\"strategy\":\"macd\"}'), ('USDJPY', 'USDJPY:x', 'not json')"),
            (std::vector<std::string>{"EURUSD|EURUSD:macd", "USDJPY|USDJPY:x"}));
  // The backfill runs on later opens too and not just at the first migration: the new row is
  // filled while the two earlier ones keep their ids.
  EXPECT_EQ(reopen_and_list("INSERT INTO bot_states (symbol, bot_id, config_json) VALUES ('XAUUSD', '', '[1,')"),
            (std::vector<std::string>{"EURUSD|EURUSD:macd", "USDJPY|USDJPY:x", "XAUUSD|XAUUSD:unknown"}));
}

TEST(DatabaseOpen, FailingStepsNameTheStep) {
  // Four named columns plus c4 to c1999, which is 1996 more, make 2000 columns. That is SQLite's
  // default limit, so the table can be created but cannot take one more.
  std::string full_table = "CREATE TABLE strategy_performance (symbol TEXT, strategy TEXT, hour_utc INTEGER, "
                           "day_of_week INTEGER";
  for (int i = 4; i < 2000; ++i) full_table += ", c" + std::to_string(i) + " INTEGER";
  full_table += ")";
  // Each fixture has just enough columns to get past the steps before the one it tests. The second
  // case, for example, has the symbol, status and entry_time that the trades indexes need, so that
  // the missing strategy column stops it in the backfill.
  struct Case {
    const char* what;
    // May point into full_table, so that string must stay alive and unchanged while the cases run.
    const char* fixture;
    const char* detail;
  } cases[] = {
      {"schema batch", "CREATE TABLE trades (id INTEGER PRIMARY KEY, trade_id TEXT)",
       "Migration failed: no such column: symbol"},
      {"trades backfill",
       "CREATE TABLE trades (id INTEGER PRIMARY KEY, symbol TEXT, status TEXT, entry_time TEXT);"
       "INSERT INTO trades (symbol) VALUES ('EURUSD')",
       "trades bot_id backfill: no such column: strategy"},
      // Only "the column is there already" is no failure.
      // (a table at SQLite's column limit cannot take the hit counters)
      {"hit counter columns", full_table.c_str(),
       "Migration failed: too many columns on sqlite_altertab_strategy_performance"},
      {"bot_states backfill", "CREATE TABLE bot_states (id INTEGER PRIMARY KEY, symbol TEXT, bot_id TEXT)",
       "bot_states bot_id backfill: no such column: config_json"},
      {"legacy rebuild",
       "CREATE TABLE bot_states (id INTEGER PRIMARY KEY AUTOINCREMENT, symbol TEXT NOT NULL UNIQUE, "
       "running INTEGER NOT NULL DEFAULT 0, config_json TEXT NOT NULL);"
       "INSERT INTO bot_states (symbol, config_json) VALUES ('EURUSD', '{}')",
       "bot_states rebuild: no such column: started_at"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case keeps a half-migrated file from reaching the next one.
    TempDir dir;
    std::string path = dir.file("kavrix.db");
    {
      auto conn = raw_connection(path);
      exec(conn, c.fixture);
    }
    auto opened = Database::open(path);
    // A failed ASSERT leaves the whole test, so the cases after it would not run; the trace above
    // tells which case it was.
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), CoreError::Kind::Database);
    EXPECT_EQ(opened.error().detail(), c.detail);
  }
}

TEST(DatabaseOpen, FailedLegacyRebuildIsRolledBack) {
  TempDir dir;
  std::string path = dir.file("kavrix.db");
  {
    auto conn = raw_connection(path);
    exec(conn, "CREATE TABLE bot_states (id INTEGER PRIMARY KEY AUTOINCREMENT, symbol TEXT NOT NULL UNIQUE, "
               "running INTEGER NOT NULL DEFAULT 0, config_json TEXT NOT NULL);"
               "INSERT INTO bot_states (symbol, config_json) VALUES ('EURUSD', '{\"strategy\":\"rsi\"}')");
  }
  // The old table has no started_at, so the copy into the new table fails and the open with it.
  ASSERT_FALSE(Database::open(path));
  // A raw connection shows the file as the failed open left it; opening a Database would run the
  // migration again.
  auto conn = raw_connection(path);
  EXPECT_TRUE(rows_of(conn, "SELECT name FROM sqlite_master WHERE name = 'bot_states_new'").empty());
  auto create = rows_of(conn, "SELECT sql FROM sqlite_master WHERE name = 'bot_states'");
  ASSERT_EQ(create.size(), 1u);
  EXPECT_NE(create[0].find("symbol TEXT NOT NULL UNIQUE"), std::string::npos);
  // Only the rebuild is undone. The fixture had no bot_id column, so finding it filled shows that
  // the earlier steps, which add and fill it, stay in the file.
  EXPECT_EQ(rows_of(conn, "SELECT symbol, bot_id FROM bot_states"), std::vector<std::string>{"EURUSD|EURUSD:rsi"});
}

}  // namespace
}  // namespace qz::core

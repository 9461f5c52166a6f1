#pragma once

// Real SQLite files in a fresh temporary directory per test.

#include "qz_core/db/database.hpp"
#include "qz_core/db/sqlite.hpp"
#include "qz_core/testing/db_rows.hpp"
#include "qz_core/testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qz::core::testing {

// A plain connection for building old files and looking behind the Database.
inline db::Connection raw_connection(const std::string& path) {
  auto conn = db::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!conn) throw std::runtime_error(conn.error().to_string());
  return std::move(*conn);
}

inline void exec(db::Connection& conn, const std::string& sql) {
  auto r = conn.execute_batch(sql);
  if (!r) throw std::runtime_error(r.error().to_string() + " in: " + sql);
}

inline std::vector<std::string> schema_dump(db::Connection& conn) {
  return rows_of(conn, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name");
}

inline Database open_db(const std::string& path) {
  auto db = Database::open(path);
  if (!db) throw std::runtime_error(db.error().to_string());
  return std::move(*db);
}

// A fresh, migrated database file per test.
class DbTest : public ::testing::Test {
protected:
  TempDir dir;
  std::string path = dir.file("kavrix.db");
  Database db = open_db(path);
};

}  // namespace qz::core::testing

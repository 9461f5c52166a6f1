#pragma once

// Real SQLite files in a fresh temporary directory per test.

#include "qz_core/db/database.hpp"
#include "qz_core/db/sqlite.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qz::core::testing {

class TempDir {
public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kavrix-db-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string file(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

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

// Every row of a query, each row's columns joined with '|' (NULL as "NULL").
inline std::vector<std::string> rows_of(db::Connection& conn, const std::string& sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt) throw std::runtime_error(stmt.error().to_string());
  std::vector<std::string> out;
  while (stmt->step().value()) {
    std::string line;
    for (int i = 0; i < sqlite3_column_count(stmt->handle()); ++i) {
      if (i) line += '|';
      const unsigned char* text = sqlite3_column_text(stmt->handle(), i);
      line += text ? reinterpret_cast<const char*>(text) : "NULL";
    }
    out.push_back(line);
  }
  return out;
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

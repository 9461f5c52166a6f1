/*
 * Runs a query through the connection wrapper and reads the column text straight from the SQLite
 * handle. A failure to prepare or step is recorded in the running test without throwing, and the
 * rows gathered so far are returned.
 */
#include "qz_core/testing/db_rows.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace qz::core::testing {

std::vector<std::string> rows_of(db::Connection& conn, std::string_view sql) {
  std::vector<std::string> out;
  auto stmt = conn.prepare(sql);
  if (!stmt) {
    ADD_FAILURE() << stmt.error().to_string() << " in: " << sql;
    return out;
  }
  while (true) {
    auto row = stmt->step();
    if (!row) {
      ADD_FAILURE() << row.error().to_string() << " in: " << sql;
      break;
    }
    if (!*row) break;
    std::string line;
    for (int i = 0; i < sqlite3_column_count(stmt->handle()); ++i) {
      if (i) line += '|';
      // SQLite converts numbers to text here and gives a null pointer for NULL, so a stored string
      // "NULL" looks the same as a real NULL.
      const unsigned char* text = sqlite3_column_text(stmt->handle(), i);
      line += text ? reinterpret_cast<const char*>(text) : "NULL";
    }
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace qz::core::testing

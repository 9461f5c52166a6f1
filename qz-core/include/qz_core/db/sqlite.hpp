#pragma once

// A thin RAII layer over the SQLite C API: a connection, its prepared
// statements and transactions. Every failure becomes a database error whose
// detail is SQLite's own message.

#include "qz_core/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qz::core::db {

// The current result row of a statement. Reading follows one rule set:
// INTEGER columns as signed 64-bit (or 32-bit, range-checked) integers, REAL
// columns as doubles (stored integers converted), TEXT as UTF-8 text; the
// optional forms give no value for NULL; anything else fails the read.
class Row {
public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

  int column_count() const;
  // The position of the result column with this name.
  Result<int> index_of(std::string_view name) const;

  // T is one of std::int64_t, std::int32_t, double, std::string or
  // std::optional of one of them.
  template <class T>
  Result<T> get(int index) const;
  template <class T>
  Result<T> get(std::string_view name) const {
    auto index = index_of(name);
    if (!index) return std::unexpected(std::move(index).error());
    return get<T>(*index);
  }

private:
  sqlite3_stmt* stmt_;
};

template <> Result<std::int64_t> Row::get<std::int64_t>(int) const;
template <> Result<std::int32_t> Row::get<std::int32_t>(int) const;
template <> Result<double> Row::get<double>(int) const;
template <> Result<std::string> Row::get<std::string>(int) const;
template <> Result<std::optional<std::int64_t>> Row::get<std::optional<std::int64_t>>(int) const;
template <> Result<std::optional<std::int32_t>> Row::get<std::optional<std::int32_t>>(int) const;
template <> Result<std::optional<double>> Row::get<std::optional<double>>(int) const;
template <> Result<std::optional<std::string>> Row::get<std::optional<std::string>>(int) const;

// A prepared statement; finalized when dropped. Parameters are positional,
// ?1 is index 1. Bindings survive reset().
class Statement {
public:
  Statement() = default;
  Statement(Statement&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Result<void> bind(int index, std::int64_t value);
  Result<void> bind(int index, std::int32_t value) { return bind(index, static_cast<std::int64_t>(value)); }
  Result<void> bind(int index, double value);
  Result<void> bind(int index, std::string_view value);  // copied by SQLite
  Result<void> bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Result<void> bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Result<void> bind(int index, std::nullopt_t);
  template <class T>
  Result<void> bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, std::nullopt);
    return bind(index, *value);
  }

  // Binds the arguments to ?1, ?2, ... in order.
  template <class... Args>
  Result<void> bind_all(const Args&... args) {
    Result<void> result;
    [[maybe_unused]] int index = 0;
    ((result ? void(result = bind(++index, args)) : void()), ...);
    return result;
  }

  // Advances to the next row: true when a row is ready, false when done.
  Result<bool> step();
  // Makes the statement ready to run again; the bindings stay.
  Result<void> reset();
  // Steps until the statement is done (for statements without rows).
  Result<void> execute();

  Row row() const { return Row(stmt_); }

  // Steps through every row and reads it with `read(Row) -> Result<T>`;
  // the first failure ends the operation and nothing is returned.
  template <class F>
  auto collect(F&& read) -> Result<std::vector<typename std::invoke_result_t<F&, Row>::value_type>> {
    std::vector<typename std::invoke_result_t<F&, Row>::value_type> out;
    for (;;) {
      auto more = step();
      if (!more) return std::unexpected(std::move(more).error());
      if (!*more) return out;
      auto item = read(row());
      if (!item) return std::unexpected(std::move(item).error());
      out.push_back(std::move(item).value());
    }
  }

  // The first row read with `read`, or none when there is no row.
  template <class F>
  auto first(F&& read) -> Result<std::optional<typename std::invoke_result_t<F&, Row>::value_type>> {
    using T = typename std::invoke_result_t<F&, Row>::value_type;
    auto more = step();
    if (!more) return std::unexpected(std::move(more).error());
    if (!*more) return std::optional<T>{};
    auto item = read(row());
    if (!item) return std::unexpected(std::move(item).error());
    return std::optional<T>{std::move(item).value()};
  }

  sqlite3_stmt* handle() const { return stmt_; }

private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Result<void> check_bind(int rc) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// One SQLite connection; closed when dropped (statements still open are
// finalized first by their own owners).
class Connection {
public:
  // sqlite3_open_v2 with the given flags; the detail of a failure is SQLite's
  // message. A path holding a NUL character is refused.
  static Result<Connection> open(std::string_view path, int flags);

  Connection() = default;
  Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  Result<Statement> prepare(std::string_view sql);
  // Runs one or more statements without parameters.
  Result<void> execute_batch(const std::string& sql);
  // Prepares one statement, binds the arguments as ?1, ?2, ... and runs it.
  template <class... Args>
  Result<void> execute(std::string_view sql, const Args&... args) {
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(std::move(stmt).error());
    if (auto bound = stmt->bind_all(args...); !bound) return bound;
    return stmt->execute();
  }

  Result<void> set_busy_timeout(int milliseconds);

  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  // True while an explicit transaction is open.
  bool in_transaction() const;
  // The file name of the main database ("" for in-memory ones).
  std::string filename() const;
  std::string error_message() const;

  sqlite3* handle() const { return db_; }

private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// A deferred transaction. Dropping it rolls back whenever the connection is
// still inside a transaction: nothing was committed, or the commit failed.
class Transaction {
public:
  static Result<Transaction> begin(Connection& conn);
  Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  Result<void> commit();

private:
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_;
};

}  // namespace qz::core::db

/*
 * Wraps SQLite's C handles in owning types whose fallible calls return a Result instead of a
 * result code. A Connection owns the database handle and prepares Statements; a Statement is
 * bound, then stepped, and while it stands on a row, Row reads that row's columns through the same
 * sqlite3_stmt. Column reads check the index and the storage class before fetching, so a mismatch
 * becomes an error instead of one of SQLite's silent conversions. Error text comes from the
 * connection's last message, so it has to be fetched before another call on that handle. A
 * Transaction rolls back in its destructor if one is still open.
 */
#include "qz_core/db/sqlite.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <limits>

namespace qz::core::db {
namespace {

// sqlite3_errmsg describes the latest call on the handle, so this must run before any other call
// on it. Without a handle there is just the generic text for rc.
CoreError error_of(sqlite3* db, int rc) {
  return CoreError::database(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

}  // namespace

// ---- Row ----

int Row::column_count() const { return sqlite3_column_count(stmt_); }

// Compares names byte for byte, so case matters, and the first match wins when two result columns
// share a name. The scan runs again for each lookup by name.
Result<int> Row::index_of(std::string_view name) const {
  int n = sqlite3_column_count(stmt_);
  for (int i = 0; i < n; ++i) {
    const char* column = sqlite3_column_name(stmt_, i);
    if (column != nullptr && name == column) return i;
  }
  return std::unexpected(CoreError::database(fmt::format("Invalid column name: {}", name)));
}

namespace {

// Tests the index again because the readers pass SQLITE_NULL as a placeholder type for a bad one;
// without this the message would blame a Null column.
CoreError invalid_type(sqlite3_stmt* stmt, int index, int type) {
  if (index < 0 || index >= sqlite3_column_count(stmt)) {
    return CoreError::database(fmt::format("Invalid column index: {}", index));
  }
  const char* name = sqlite3_column_name(stmt, index);
  return CoreError::database(
      fmt::format("Invalid column type {} at index: {}, name: {}", type_name(type), index, name ? name : ""));
}

bool valid_index(sqlite3_stmt* stmt, int index) { return index >= 0 && index < sqlite3_column_count(stmt); }

Result<std::int64_t> read_i64(sqlite3_stmt* stmt, int index) {
  // SQLite leaves a column read with an out-of-range index undefined, so the type is fetched only
  // after the index check.
  int type = valid_index(stmt, index) ? sqlite3_column_type(stmt, index) : SQLITE_NULL;
  if (!valid_index(stmt, index) || type != SQLITE_INTEGER) return std::unexpected(invalid_type(stmt, index, type));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt, index));
}

Result<std::int32_t> read_i32(sqlite3_stmt* stmt, int index) {
  auto v = read_i64(stmt, index);
  if (!v) return std::unexpected(std::move(v).error());
  // Checked before narrowing: 2147483648 becomes an error here instead of wrapping to a negative
  // number.
  if (*v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected(CoreError::database(fmt::format("Integer {} out of range at index {}", *v, index)));
  }
  return static_cast<std::int32_t>(*v);
}

Result<double> read_f64(sqlite3_stmt* stmt, int index) {
  int type = valid_index(stmt, index) ? sqlite3_column_type(stmt, index) : SQLITE_NULL;
  if (!valid_index(stmt, index) || (type != SQLITE_FLOAT && type != SQLITE_INTEGER)) {
    return std::unexpected(invalid_type(stmt, index, type));
  }
  // Whole numbers may be stored as INTEGER even where a real is meant, so they are converted;
  // beyond 2^53 the result is rounded.
  if (type == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(stmt, index));
  return sqlite3_column_double(stmt, index);
}

Result<std::string> read_text(sqlite3_stmt* stmt, int index) {
  int type = valid_index(stmt, index) ? sqlite3_column_type(stmt, index) : SQLITE_NULL;
  if (!valid_index(stmt, index) || type != SQLITE_TEXT) return std::unexpected(invalid_type(stmt, index, type));
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
  // The size is asked for after the text, because fetching the text may convert it to UTF-8 and
  // change its length. Building the string from pointer and size keeps embedded NULs, and the copy
  // outlives the next step.
  int size = sqlite3_column_bytes(stmt, index);
  return std::string(text != nullptr ? text : "", static_cast<std::size_t>(size));
}

template <class T, class F>
Result<std::optional<T>> read_optional(sqlite3_stmt* stmt, int index, F read) {
  // Just a NULL in an existing column gives an empty optional. A bad index falls through to read,
  // which reports it.
  if (valid_index(stmt, index) && sqlite3_column_type(stmt, index) == SQLITE_NULL) return std::optional<T>{};
  auto v = read(stmt, index);
  if (!v) return std::unexpected(std::move(v).error());
  return std::optional<T>{std::move(v).value()};
}

}  // namespace

template <> Result<std::int64_t> Row::get<std::int64_t>(int index) const { return read_i64(stmt_, index); }
template <> Result<std::int32_t> Row::get<std::int32_t>(int index) const { return read_i32(stmt_, index); }
template <> Result<double> Row::get<double>(int index) const { return read_f64(stmt_, index); }
template <> Result<std::string> Row::get<std::string>(int index) const { return read_text(stmt_, index); }
template <>
Result<std::optional<std::int64_t>> Row::get<std::optional<std::int64_t>>(int index) const {
  return read_optional<std::int64_t>(stmt_, index, read_i64);
}
template <>
Result<std::optional<std::int32_t>> Row::get<std::optional<std::int32_t>>(int index) const {
  return read_optional<std::int32_t>(stmt_, index, read_i32);
}
template <>
Result<std::optional<double>> Row::get<std::optional<double>>(int index) const {
  return read_optional<double>(stmt_, index, read_f64);
}
template <>
Result<std::optional<std::string>> Row::get<std::optional<std::string>>(int index) const {
  return read_optional<std::string>(stmt_, index, read_text);
}

// ---- Statement ----

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far is finalized before the new one is taken; nulling the source keeps
    // its destructor from finalizing the same handle again.
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Result<void> Statement::check_bind(int rc) const {
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  return {};
}

Result<void> Statement::bind(int index, std::int64_t value) {
  // SQLite numbers parameters from 1, matching ?1 in the text. An index the statement lacks comes
  // back as an error through check_bind.
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

Result<void> Statement::bind(int index, double value) { return check_bind(sqlite3_bind_double(stmt_, index, value)); }

Result<void> Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the view may die before the
  // statement is stepped.
  return check_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind(int index, std::nullopt_t) { return check_bind(sqlite3_bind_null(stmt_, index)); }

// True means a row is ready to read, false that the statement has finished. Any other code, a busy
// database included, is an error.
Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error_of(db_, rc));
}

Result<void> Statement::reset() {
  // sqlite3_reset repeats the error of a failed step, so an error here can stem from that earlier
  // step. Bound values stay in place.
  int rc = sqlite3_reset(stmt_);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  return {};
}

Result<void> Statement::execute() {
  for (;;) {
    auto more = step();
    if (!more) return std::unexpected(std::move(more).error());
    if (!*more) return {};
  }
}

// ---- Connection ----

Result<Connection> Connection::open(std::string_view path, int flags) {
  // c_str() would end at the first NUL, and SQLite would open a different, shorter path.
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected(CoreError::database("path contains a NUL character"));
  }
  std::string name(path);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    CoreError err = error_of(db, rc);
    // SQLite usually hands out a handle even when opening fails. It must be closed, but only after
    // its message has been read.
    sqlite3_close_v2(db);
    return std::unexpected(std::move(err));
  }
  return Connection(db);
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // sqlite3_close_v2 defers the release while statements are unfinalized, so a Statement may be
    // destroyed after its Connection.
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed because a view need not be NUL-terminated. Text after the first statement
  // is not compiled; execute_batch is the call for several.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    CoreError err = error_of(db_, rc);
    sqlite3_finalize(stmt);
    return std::unexpected(std::move(err));
  }
  return Statement(db_, stmt);
}

Result<void> Connection::execute_batch(const std::string& sql) {
  char* message = nullptr;
  // Statements run in order until one fails, and the earlier ones keep their effect unless a
  // transaction is open. SQLite allocates the message, hence sqlite3_free below.
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    CoreError err = message != nullptr ? CoreError::database(message) : error_of(db_, rc);
    sqlite3_free(message);
    return std::unexpected(std::move(err));
  }
  return {};
}

Result<void> Connection::set_busy_timeout(int milliseconds) {
  int rc = sqlite3_busy_timeout(db_, milliseconds);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  return {};
}

// Counts the rows of the latest INSERT, UPDATE or DELETE, and a SELECT does not reset it, so read
// it right after the write in question.
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

// Autocommit is off between BEGIN and its end. SQLite also turns it back on when it rolls back by
// itself after some errors.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

std::string Connection::filename() const {
  const char* name = sqlite3_db_filename(db_, "main");
  return name != nullptr ? name : "";
}

std::string Connection::error_message() const { return sqlite3_errmsg(db_); }

// ---- Transaction ----

Result<Transaction> Transaction::begin(Connection& conn) {
  // DEFERRED takes no lock until the first read or write, so a lock conflict shows up there.
  // SQLite does not nest BEGIN, so this fails inside an open transaction.
  if (auto r = conn.execute_batch("BEGIN DEFERRED"); !r) return std::unexpected(std::move(r).error());
  return Transaction(&conn);
}

// conn_ is kept: after success the destructor finds no open transaction, and after a failure that
// leaves it open the destructor rolls back.
Result<void> Transaction::commit() { return conn_->execute_batch("COMMIT"); }

Transaction::~Transaction() {
  // A failed rollback has nothing left to undo for us; its error is dropped.
  if (conn_ != nullptr && conn_->in_transaction()) (void)conn_->execute_batch("ROLLBACK");
}

}  // namespace qz::core::db

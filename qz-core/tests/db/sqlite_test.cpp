/*
 * Checks the layer that wraps SQLite: typed column reads, error texts, bound parameters and
 * transactions. Values go in through execute or bind and come back through step and Row, and a
 * failed call returns an error that the test can inspect. The transaction tests depend on scope,
 * since a Transaction that ends without a successful commit is rolled back when it is destroyed.
 */
#include "db_fixture.hpp"

namespace qz::core::db {
namespace {

using qz::core::testing::raw_connection;
using qz::core::testing::rows_of;
using qz::core::testing::TempDir;

// The detail of a failed read, or "ok".
template <class T>
std::string failure(const Result<T>& r) {
  if (r) return "ok";
  // ASSERT needs a function returning void, so a wrong kind is only recorded here and the detail
  // still goes back to the caller.
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Database);
  return r.error().detail();
}

class SqliteTest : public ::testing::Test {
protected:
  // Must stay above conn: members are destroyed in reverse order, so the connection closes before
  // its directory goes away.
  TempDir dir;
  Connection conn = raw_connection(dir.file("t.db"));
};

TEST_F(SqliteTest, ColumnsReadByTheSharedRules) {
  auto stmt = conn.prepare("SELECT 5 AS i, 2.5 AS r, 'x' AS t, NULL AS n, 5000000000 AS big, -2147483648 AS low");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->step().value());
  Row row = stmt->row();

  EXPECT_EQ(row.get<std::int64_t>("i").value(), 5);
  EXPECT_EQ(row.get<double>("i").value(), 5.0);  // integers read as floats
  EXPECT_EQ(row.get<double>("r").value(), 2.5);
  EXPECT_EQ(row.get<std::string>("t").value(), "x");
  EXPECT_EQ(row.get<std::optional<std::string>>("n").value(), std::nullopt);
  EXPECT_EQ(row.get<std::optional<double>>("r").value(), 2.5);
  // Above the 32-bit maximum of 2147483647, so it reads as int64 but is refused as int32 further
  // down and not cut off. The low column is the smallest int32 and still fits.
  EXPECT_EQ(row.get<std::int64_t>("big").value(), 5'000'000'000);
  EXPECT_EQ(row.get<std::int32_t>("low").value(), -2147483648);

  // Conversion goes one way: an integer reads as a double, but a real is refused as an integer.
  // The index in the message counts from 0.
  EXPECT_EQ(failure(row.get<std::int64_t>("r")), "Invalid column type Real at index: 1, name: r");
  EXPECT_EQ(failure(row.get<double>("t")), "Invalid column type Text at index: 2, name: t");
  EXPECT_EQ(failure(row.get<std::string>("n")), "Invalid column type Null at index: 3, name: n");
  // An optional accepts NULL, not a wrong type.
  EXPECT_EQ(failure(row.get<std::optional<std::int64_t>>("t")), "Invalid column type Text at index: 2, name: t");
  EXPECT_EQ(failure(row.get<std::int32_t>("big")), "Integer 5000000000 out of range at index 4");
  EXPECT_EQ(failure(row.get<std::int64_t>("missing")), "Invalid column name: missing");
  EXPECT_EQ(failure(row.get<std::int64_t>(9)), "Invalid column index: 9");
}

TEST_F(SqliteTest, FailuresCarrySqlitesMessage) {
  auto bad = conn.prepare("SELEC 1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "Database error: near \"SELEC\": syntax error");

  auto unknown = conn.execute("INSERT INTO nowhere VALUES (?1)", std::int64_t{1});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().detail(), "no such table: nowhere");

  auto stmt = conn.prepare("SELECT ?1");
  ASSERT_TRUE(stmt);
  // Parameters count from 1, unlike columns, so with only ?1 in the statement 2 is already past
  // the end.
  auto out_of_range = stmt->bind(2, std::int64_t{1});
  ASSERT_FALSE(out_of_range);
  EXPECT_EQ(out_of_range.error().detail(), "column index out of range");
}

TEST_F(SqliteTest, BoundValuesRoundTripExactly) {
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE t (a, b, c, d)"));
  // The length is given because the text holds a NUL: 21 characters before it, the NUL itself and
  // 6 after it make 28.
  std::string text("quote ' and \" and nul\0inside", 28);
  ASSERT_TRUE(conn.execute("INSERT INTO t VALUES (?1, ?2, ?3, ?4)", text, 0.1, std::int64_t{-7},
                           std::optional<std::string>{}));
  auto stmt = conn.prepare("SELECT a, b, c, d FROM t");
  ASSERT_TRUE(stmt);
  auto rows = stmt->collect([](Row r) -> Result<std::string> {
    auto a = r.get<std::string>(0);
    auto b = r.get<double>(1);
    auto c = r.get<std::int64_t>(2);
    auto d = r.get<std::optional<std::string>>(3);
    if (!a || !b || !c || !d) return std::unexpected(CoreError::database("read"));
    // The double is compared exactly, so any loss on the way through the file would print 0 in
    // place of 1.
    return *a + "|" + std::to_string(*b == 0.1) + "|" + std::to_string(*c) + "|" + (*d ? "set" : "none");
  });
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, std::vector<std::string>{text + "|1|-7|none"});
}

TEST_F(SqliteTest, TransactionRollsBackUnlessCommitted) {
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE t (x)"));
  {
    auto tx = Transaction::begin(conn);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(conn.execute("INSERT INTO t VALUES (?1)", std::int64_t{1}));
    EXPECT_TRUE(conn.in_transaction());
  }
  EXPECT_FALSE(conn.in_transaction());
  EXPECT_TRUE(rows_of(conn, "SELECT x FROM t").empty());
  {
    auto tx = Transaction::begin(conn);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(conn.execute("INSERT INTO t VALUES (?1)", std::int64_t{2}));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(rows_of(conn, "SELECT x FROM t"), std::vector<std::string>{"2"});
}

TEST_F(SqliteTest, FailedCommitIsRolledBack) {
  ASSERT_TRUE(conn.execute_batch("PRAGMA foreign_keys = ON; CREATE TABLE p (id INTEGER PRIMARY KEY);"
                                 "CREATE TABLE c (p INTEGER REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED)"));
  {
    auto tx = Transaction::begin(conn);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(conn.execute("INSERT INTO c VALUES (?1)", std::int64_t{42}));
    auto commit = tx->commit();
    ASSERT_FALSE(commit);
    EXPECT_EQ(commit.error().detail(), "FOREIGN KEY constraint failed");
    // SQLite keeps the transaction open after this kind of failed commit. Leaving the scope must
    // therefore still roll back, or the connection would stay stuck in it.
    EXPECT_TRUE(conn.in_transaction());
  }
  EXPECT_FALSE(conn.in_transaction());
  EXPECT_TRUE(rows_of(conn, "SELECT p FROM c").empty());
}

}  // namespace
}  // namespace qz::core::db

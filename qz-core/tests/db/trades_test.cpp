/*
 * Runs the trade table through its life: insert, read back, close, list, delete and total. Each
 * test starts from the fixture's database and builds records with trade() and at(), whose times
 * have the stored text form that the queries sort and compare. Results are checked both through
 * the db methods and by raw SQL from rows_of, which shows what the table holds whatever the
 * readers make of it. TradeListTest adds five fixed rows that the listing and deletion tests
 * share.
 */
#include "db_fixture.hpp"

#include "qz_core/time.hpp"

#include <chrono>

namespace qz::core {
namespace {

using namespace std::chrono;
using testing::exec;
using testing::rows_of;

using TradesTest = testing::DbTest;

// Goes through format_db_time so that test times have the same text form, and hence the same sort
// order, as stored ones.
std::string at(sys_days day, hours h, minutes m = minutes{0}, seconds s = seconds{0}) {
  return format_db_time(day + h + m + s);
}

constexpr sys_days kDay = 2026y / January / 5;

// Sets neither status nor any exit field, so a record from here reads back as "open" unless a test
// changes it. The bot id is derived from the symbol: "EURUSD" gives "EURUSD:rsi".
TradeRecord trade(std::string id, std::string symbol, std::string entry_time) {
  TradeRecord t;
  t.trade_id = std::move(id);
  t.symbol = symbol;
  t.bot_id = symbol + ":rsi";
  t.order_type = "buy";
  t.entry_price = 1.25;
  t.lot_size = 0.1;
  t.entry_time = std::move(entry_time);
  t.strategy = "rsi";
  return t;
}

std::vector<std::string> ids(const std::vector<TradeRecord>& trades) {
  std::vector<std::string> out;
  for (const auto& t : trades) out.push_back(t.trade_id);
  return out;
}

TEST_F(TradesTest, InsertedTradeReadsBackWithEveryField) {
  // Each optional field gets a value here, so that a column left out of the insert or the read
  // shows up in the comparison at the end.
  TradeRecord t = trade("T-1", "XAUUSD", at(kDay, hours{9}, minutes{30}));
  t.order_type = "sell";
  t.exit_price = 2650.25;
  t.status = "closed";
  t.profit_loss = -12.5;
  t.profit_loss_pct = -0.4;
  t.exit_time = at(kDay, hours{10});
  t.signal_level = "strong";
  t.signal_reason = "RSI crossed 70";
  t.comment = R"({"timeframe":"h1"})";
  // Larger than 32 bits can hold (4,294,967,295 at most), so a narrowing anywhere on the way would
  // change it.
  t.mt5_order_id = 9'000'000'001;
  t.id = 999;  // ignored: the table assigns it
  t.created_at = "ignored";
  ASSERT_TRUE(db.insert_trade(t));

  auto got = db.get_trade("T-1");
  ASSERT_TRUE(got) << got.error().to_string();
  // Two layers: the outer result says whether the query worked, the inner optional whether a row
  // was found. Both must be checked before **got.
  ASSERT_TRUE(got->has_value());
  TradeRecord r = **got;
  EXPECT_EQ(r.id, 1);
  ASSERT_TRUE(r.created_at && r.updated_at);
  EXPECT_EQ(r.created_at->size(), 19u);  // "YYYY-MM-DD HH:MM:SS"
  // Only the three fields the table fills in are copied from the row. Everything else must equal
  // what was inserted, and a field added to TradeRecord's comparison is covered without a change
  // here.
  TradeRecord expected = t;
  expected.id = r.id;
  expected.created_at = r.created_at;
  expected.updated_at = r.updated_at;
  EXPECT_EQ(r, expected);
}

TEST_F(TradesTest, AbsentOptionalFieldsAreStoredAsNull) {
  TradeRecord t = trade("T-1", "EURUSD", at(kDay, hours{9}));
  t.bot_id.reset();
  ASSERT_TRUE(db.insert_trade(t));
  // Read by raw SQL because get_trade alone could not tell a stored NULL from an empty value that
  // the reader turns into an absent one.
  EXPECT_EQ(rows_of(db.connection(), "SELECT bot_id, exit_price, exit_time, comment, mt5_order_id, status "
                                     "FROM trades"),
            std::vector<std::string>{"NULL|NULL|NULL|NULL|NULL|open"});
  auto got = db.get_trade("T-1");
  ASSERT_TRUE(got && *got);
  EXPECT_FALSE((*got)->bot_id);
  EXPECT_FALSE((*got)->exit_price);
}

// A caller has to test the inner optional: a missing id comes back as success with nothing in it,
// unlike close_trade, which reports an error for one.
TEST_F(TradesTest, UnknownTradeIsNoRecordNotAnError) {
  auto got = db.get_trade("nope");
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_FALSE(got->has_value());
}

TEST_F(TradesTest, DuplicateTradeIdFailsAndKeepsTheFirstRow) {
  TradeRecord first = trade("T-1", "EURUSD", at(kDay, hours{9}));
  ASSERT_TRUE(db.insert_trade(first));
  TradeRecord second = trade("T-1", "XAUUSD", at(kDay, hours{10}));
  // Differs from the first row's 1.25, so an insert that replaced or updated the row would be seen
  // below.
  second.entry_price = 99.0;
  auto r = db.insert_trade(second);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Database);
  EXPECT_EQ(r.error().detail(), "UNIQUE constraint failed: trades.trade_id");
  EXPECT_EQ(rows_of(db.connection(), "SELECT symbol, entry_price FROM trades"),
            std::vector<std::string>{"EURUSD|1.25"});
}

// The table's own CHECK constraints do the refusing, so the error carries the database's wording.
// Each record has one bad field and its own id, which keeps a duplicate id from being the cause.
TEST_F(TradesTest, TableRefusesUnknownOrderTypesAndStatuses) {
  TradeRecord bad_type = trade("T-1", "EURUSD", at(kDay, hours{9}));
  bad_type.order_type = "hold";
  TradeRecord bad_status = trade("T-2", "EURUSD", at(kDay, hours{9}));
  bad_status.status = "pending";
  for (const auto& t : {bad_type, bad_status}) {
    auto r = db.insert_trade(t);
    ASSERT_FALSE(r) << t.trade_id;
    EXPECT_TRUE(r.error().detail().starts_with("CHECK constraint failed")) << r.error().detail();
  }
  EXPECT_TRUE(rows_of(db.connection(), "SELECT * FROM trades").empty());
}

TEST_F(TradesTest, ValuesAreBoundNeverSplicedIntoSql) {
  // Spliced into the statement, this would close the string literal and drop the table. Bound, it
  // is just an odd id that must be found again.
  std::string id = "x'); DROP TABLE trades; --";
  ASSERT_TRUE(db.insert_trade(trade(id, "EUR'USD", at(kDay, hours{9}))));
  auto got = db.get_trade(id);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->symbol, "EUR'USD");
  // As SQL text this filter would hold for every row and return the stored trade. As a bound value
  // it is a symbol that no row has.
  auto none = db.list_trades(std::nullopt, std::string("EURUSD' OR '1'='1"), 100, 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(TradesTest, CloseTradeWritesTheExitOnce) {
  ASSERT_TRUE(db.insert_trade(trade("T-1", "EURUSD", at(kDay, hours{9}))));
  // Stored timestamps go down to the second only, so insert and close may well fall in the same
  // one. Moving updated_at far back makes the change visible without a wait.
  exec(db.connection(), "UPDATE trades SET updated_at = '2000-01-01 00:00:00'");
  ASSERT_TRUE(db.close_trade("T-1", 1.30, at(kDay, hours{11}), 50.0, 4.0));

  auto got = db.get_trade("T-1");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->status, "closed");
  EXPECT_EQ((*got)->exit_price, 1.30);
  EXPECT_EQ((*got)->exit_time, at(kDay, hours{11}));
  EXPECT_EQ((*got)->profit_loss, 50.0);
  EXPECT_EQ((*got)->profit_loss_pct, 4.0);
  EXPECT_NE((*got)->updated_at, "2000-01-01 00:00:00");

  // A second close keeps the first exit and says why.
  auto again = db.close_trade("T-1", 1.10, at(kDay, hours{12}), -10.0, -1.0);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), CoreError::Kind::Database);
  EXPECT_EQ(again.error().detail(), "Trade already closed: T-1");
  // The reason lets a caller tell this case from other database errors without reading the
  // message. An unknown trade gives Reason::None.
  EXPECT_EQ(again.error().reason(), CoreError::Reason::TradeAlreadyClosed);
  auto after = db.get_trade("T-1");
  ASSERT_TRUE(after && *after);
  // Compares the whole record, so the refused close may not touch updated_at either.
  EXPECT_EQ(**after, **got);
}

TEST_F(TradesTest, ClosingAnUnknownTradeFailsAndChangesNothing) {
  ASSERT_TRUE(db.insert_trade(trade("T-1", "EURUSD", at(kDay, hours{9}))));
  // A row is present on purpose: an update that ignored the id would alter T-1 and show in the
  // second snapshot.
  auto before = rows_of(db.connection(), "SELECT * FROM trades");
  auto r = db.close_trade("T-404", 1.3, at(kDay, hours{11}), 1.0, 1.0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Database error: Trade not found: T-404");
  EXPECT_EQ(r.error().reason(), CoreError::Reason::None);
  EXPECT_EQ(rows_of(db.connection(), "SELECT * FROM trades"), before);
}

// Placeholders are numbered over the filters in use, so LIMIT is ?1 without filters, ?2 with one
// and ?3 with both. Parameters follow the same order: status, symbol, limit, offset. The SQL is
// compared exactly, including the two spaces left where the WHERE clause is empty.
TEST(TradeListQuery, StatementAndParametersPerFilter) {
  using Params = std::vector<std::variant<std::string, std::int64_t>>;
  struct Case {
    std::optional<std::string> status, symbol;
    std::int64_t limit, offset;
    const char* sql;
    Params params;
  } cases[] = {
      {std::nullopt, std::nullopt, 100, 0, "SELECT * FROM trades  ORDER BY entry_time DESC LIMIT ?1 OFFSET ?2",
       Params{std::int64_t{100}, std::int64_t{0}}},
      {std::nullopt, "EURUSD", 50, 10,
       "SELECT * FROM trades WHERE symbol = ?1 ORDER BY entry_time DESC LIMIT ?2 OFFSET ?3",
       Params{std::string("EURUSD"), std::int64_t{50}, std::int64_t{10}}},
      {"open", std::nullopt, -1, 0, "SELECT * FROM trades WHERE status = ?1 ORDER BY entry_time DESC LIMIT ?2 OFFSET ?3",
       Params{std::string("open"), std::int64_t{-1}, std::int64_t{0}}},
      {"closed", "XAUUSD", 20, 40,
       "SELECT * FROM trades WHERE status = ?1 AND symbol = ?2 ORDER BY entry_time DESC LIMIT ?3 OFFSET ?4",
       Params{std::string("closed"), std::string("XAUUSD"), std::int64_t{20}, std::int64_t{40}}},
  };
  for (const auto& c : cases) {
    auto q = build_list_trades_query(c.status, c.symbol, c.limit, c.offset);
    EXPECT_EQ(q.sql, c.sql);
    EXPECT_EQ(q.params, c.params) << c.sql;
  }
}

// Five trades an hour apart, with two symbols and three statuses, so that each filter picks a
// different subset.
class TradeListTest : public TradesTest {
protected:
  void SetUp() override {
    // Inserted out of time order; "A".."E" from oldest to newest entry.
    struct Row {
      const char* id;
      const char* symbol;
      int hour;
      const char* status;
    } rows[] = {{"C", "EURUSD", 12, "closed"}, {"A", "EURUSD", 10, "open"}, {"E", "XAUUSD", 14, "open"},
                {"B", "XAUUSD", 11, "closed"}, {"D", "EURUSD", 13, "cancelled"}};
    // Statuses are written straight through insert_trade, not close_trade, so the closed rows B
    // and C have no exit time or profit.
    for (const auto& r : rows) {
      TradeRecord t = trade(r.id, r.symbol, at(kDay, hours{r.hour}));
      t.status = r.status;
      ASSERT_TRUE(db.insert_trade(t));
    }
  }
  std::vector<std::string> list(std::optional<std::string> status, std::optional<std::string> symbol,
                                std::int64_t limit, std::int64_t offset) {
    auto r = db.list_trades(status, symbol, limit, offset);
    // The error text becomes the only element, so a failed query shows its cause in the mismatch
    // instead of looking like an empty list.
    if (!r) return {r.error().to_string()};
    return ids(*r);
  }
};

TEST_F(TradeListTest, NewestEntryFirstWithFiltersAndPaging) {
  using V = std::vector<std::string>;
  EXPECT_EQ(list(std::nullopt, std::nullopt, 100, 0), (V{"E", "D", "C", "B", "A"}));
  // The offset applies after sorting: E is skipped, then D and C fill the limit of two.
  EXPECT_EQ(list(std::nullopt, std::nullopt, 2, 1), (V{"D", "C"}));
  // SQLite takes a negative LIMIT as no limit, and an offset still works with it, as the next line
  // checks.
  EXPECT_EQ(list(std::nullopt, std::nullopt, -1, 0), (V{"E", "D", "C", "B", "A"}));
  EXPECT_EQ(list(std::nullopt, std::nullopt, -1, 3), (V{"B", "A"}));
  EXPECT_EQ(list(std::nullopt, "EURUSD", 100, 0), (V{"D", "C", "A"}));
  EXPECT_EQ(list("open", std::nullopt, 100, 0), (V{"E", "A"}));
  EXPECT_EQ(list("closed", "XAUUSD", 100, 0), (V{"B"}));
  // Only A is open with EURUSD, so skipping one row leaves an empty list, which is not an error.
  EXPECT_EQ(list("open", "EURUSD", 1, 1), (V{}));
}

TEST_F(TradeListTest, OpenTradesNewestEntryFirst) {
  auto r = db.open_trades();
  ASSERT_TRUE(r);
  EXPECT_EQ(ids(*r), (std::vector<std::string>{"E", "A"}));
}

TEST_F(TradeListTest, DeleteClosedTradesKeepsOpenAndCancelled) {
  auto deleted = db.delete_closed_trades();
  ASSERT_TRUE(deleted);
  EXPECT_EQ(*deleted, 2);
  EXPECT_EQ(list(std::nullopt, std::nullopt, -1, 0), (std::vector<std::string>{"E", "D", "A"}));
  // With B and C gone a second call still succeeds and reports zero rows.
  EXPECT_EQ(db.delete_closed_trades().value(), 0);
}

// The range includes its start and excludes its end. Midnight of the 5th sorts after "2026-01-05"
// and is in; midnight of the 6th sorts after "2026-01-06" and is out.
TEST_F(TradesTest, ClosedTradesOfOneDayByTextComparison) {
  struct Row {
    const char* id;
    sys_days day;
    hours h;
    minutes m;
    seconds s;
  } rows[] = {
      {"first-second", kDay, hours{0}, minutes{0}, seconds{0}},
      {"last-second", kDay, hours{23}, minutes{59}, seconds{59}},
      {"midday", kDay, hours{12}, minutes{0}, seconds{0}},
      {"next-day", kDay + days{1}, hours{0}, minutes{0}, seconds{0}},
      {"day-before", kDay - days{1}, hours{23}, minutes{59}, seconds{59}},
  };
  for (const auto& r : rows) {
    // Entry lies two days before exit, so no closed trade was entered on the 5th. A query that
    // looked at entry_time by mistake would find none of them.
    ASSERT_TRUE(db.insert_trade(trade(r.id, "EURUSD", at(r.day - days{2}, hours{9}))));
    ASSERT_TRUE(db.close_trade(r.id, 1.3, at(r.day, r.h, r.m, r.s), 1.0, 0.1));
  }
  // Entered on the day asked for but without an exit, so it must not appear.
  ASSERT_TRUE(db.insert_trade(trade("still-open", "EURUSD", at(kDay, hours{8}))));

  auto got = db.closed_trades_between("2026-01-05", "2026-01-06");
  ASSERT_TRUE(got) << got.error().to_string();
  // Newest exit first. All three share one entry time and were inserted in another order, so only
  // exit_time can give this sequence.
  EXPECT_EQ(ids(*got), (std::vector<std::string>{"last-second", "midday", "first-second"}));
}

TEST_F(TradesTest, ClosedProfitSumAndCount) {
  // SQL's SUM over no rows is NULL, so an empty table has to be turned into 0.0 rather than an
  // error.
  EXPECT_EQ(closed_profit_sum(db).value(), 0.0);
  EXPECT_EQ(closed_trade_count(db).value(), 0);
  for (const char* id : {"T-1", "T-2", "T-3"}) ASSERT_TRUE(db.insert_trade(trade(id, "EURUSD", at(kDay, hours{9}))));
  ASSERT_TRUE(db.close_trade("T-1", 1.3, at(kDay, hours{10}), 12.5, 1.0));
  ASSERT_TRUE(db.close_trade("T-2", 1.2, at(kDay, hours{10}), -2.25, -0.2));
  // 12.5 - 2.25 = 10.25. T-3 is still open and counts in neither figure.
  EXPECT_DOUBLE_EQ(closed_profit_sum(db).value(), 10.25);
  EXPECT_EQ(closed_trade_count(db).value(), 2);
}

}  // namespace
}  // namespace qz::core

/*
 * Checks the candle cache: storing batches of bars, counting them and reading the newest ones
 * back. Bars are keyed by symbol, timeframe and time, so storing the same key again replaces the
 * bar. A batch is stored whole or not at all, and a failed one leaves no open transaction. The
 * remaining tests insert rows by SQL to see how stored times beyond the usable range are read.
 */
#include "db_fixture.hpp"

#include "qz_core/time.hpp"

#include <cmath>
#include <limits>

namespace qz::core {
namespace {

using testing::exec;
using testing::rows_of;

using CandleCacheTest = testing::DbTest;

// Derives the other prices from close: bar(t, 4.0) has open 3.0, high 6.0 and low 2.0. The
// distinct values expose swapped columns. By default tick_volume is set and volume is absent, so
// both cases of an optional column get used.
Candle bar(std::int64_t t, double close, std::optional<double> tick_volume = 100.0,
           std::optional<double> volume = std::nullopt) {
  return Candle{from_unix(t), close - 1.0, close + 2.0, close - 2.0, close, tick_volume, volume};
}

std::vector<std::int64_t> times(const std::vector<Candle>& candles) {
  std::vector<std::int64_t> out;
  for (const auto& c : candles) out.push_back(to_unix(c.time));
  return out;
}

TEST_F(CandleCacheTest, NewestBarsComeBackOldestFirst) {
  // Deliberately out of time order, so the result can't be right merely because rows return in the
  // order they were stored.
  std::vector<Candle> bars{bar(1'700'000'300, 4.0), bar(1'700'000'000, 1.0, std::nullopt, 7.0),
                           bar(1'700'000'200, 3.0), bar(1'700'000'100, 2.0)};
  auto stored = db.store_candles("EURUSD", "h1", bars);
  ASSERT_TRUE(stored) << stored.error().to_string();
  EXPECT_EQ(*stored, 4u);
  EXPECT_EQ(db.count_cached_candles("EURUSD", "h1").value(), 4);
  EXPECT_EQ(db.count_cached_candles("EURUSD", "m5").value(), 0);

  // The limit picks from the newest end, so the bar at 1'700'000'000 is dropped, and the remaining
  // three are then returned in ascending time.
  auto three = db.cached_candles("EURUSD", "h1", 3);
  ASSERT_TRUE(three) << three.error().to_string();
  EXPECT_EQ(times(*three), (std::vector<std::int64_t>{1'700'000'100, 1'700'000'200, 1'700'000'300}));
  EXPECT_EQ((*three)[2].open, 3.0);
  EXPECT_EQ((*three)[2].high, 6.0);
  EXPECT_EQ((*three)[2].low, 2.0);
  EXPECT_EQ((*three)[2].close, 4.0);
  EXPECT_EQ((*three)[2].tick_volume, 100.0);
  EXPECT_FALSE((*three)[2].volume);

  // A limit above the number of stored bars is no error; the four that exist come back.
  auto all = db.cached_candles("EURUSD", "h1", 10);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 4u);
  EXPECT_FALSE((*all)[0].tick_volume);
  EXPECT_EQ((*all)[0].volume, 7.0);
}

TEST_F(CandleCacheTest, EmptyCacheAndEmptyBatch) {
  auto none = db.cached_candles("EURUSD", "h1", 1);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto stored = db.store_candles("EURUSD", "h1", {});
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, 0u);
  // An early return for an empty batch must not leave a transaction open on the handle.
  EXPECT_FALSE(db.connection().in_transaction());
}

TEST_F(CandleCacheTest, SameTimeReplacesTheWholeBar) {
  ASSERT_TRUE(db.store_candles("EURUSD", "h1", std::vector{bar(60, 1.0, 10.0, 20.0), bar(120, 2.0)}));
  // The new bar has neither volume, and the stored 10.0 and 20.0 must become NULL. Keeping old
  // values where the new ones are absent would mix two bars.
  ASSERT_TRUE(db.store_candles("EURUSD", "h1", std::vector{bar(60, 5.0, std::nullopt, std::nullopt)}));
  EXPECT_EQ(rows_of(db.connection(), "SELECT time_unix, open, close, tick_volume, volume FROM candles "
                                     "ORDER BY time_unix"),
            (std::vector<std::string>{"60|4.0|5.0|NULL|NULL", "120|1.0|2.0|100.0|NULL"}));
}

// The bars share time 60, so a key lacking symbol or timeframe would make them overwrite one
// another.
TEST_F(CandleCacheTest, SymbolsAndTimeframesAreKeptApart) {
  ASSERT_TRUE(db.store_candles("EURUSD", "h1", std::vector{bar(60, 1.0)}));
  ASSERT_TRUE(db.store_candles("EURUSD", "m5", std::vector{bar(60, 2.0), bar(120, 3.0)}));
  ASSERT_TRUE(db.store_candles("XAUUSD", "h1", std::vector{bar(60, 4.0)}));
  EXPECT_EQ(db.cached_candles("EURUSD", "h1", 10).value().at(0).close, 1.0);
  EXPECT_EQ(db.count_cached_candles("EURUSD", "m5").value(), 2);
  EXPECT_EQ(db.cached_candles("XAUUSD", "h1", 10).value().at(0).close, 4.0);
}

TEST_F(CandleCacheTest, BatchWithABadBarLeavesTheCacheAsItWas) {
  ASSERT_TRUE(db.store_candles("EURUSD", "h1", std::vector{bar(60, 1.0), bar(120, 2.0)}));
  auto before = rows_of(db.connection(), "SELECT * FROM candles ORDER BY time_unix");

  Candle broken = bar(240, 9.0);
  broken.close = std::numeric_limits<double>::quiet_NaN();  // SQLite stores NaN as NULL
  // The bad bar comes third, after a replacement at 60 and a new bar at 180 that would each
  // succeed alone. Both must be undone, which a check of the count only would not prove for the
  // replaced bar.
  auto r = db.store_candles("EURUSD", "h1", std::vector{bar(60, 8.0), bar(180, 8.0), broken, bar(300, 8.0)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Database);
  EXPECT_EQ(r.error().detail(), "NOT NULL constraint failed: candles.close");
  EXPECT_FALSE(db.connection().in_transaction());
  EXPECT_EQ(rows_of(db.connection(), "SELECT * FROM candles ORDER BY time_unix"), before);

  // The handle is usable afterwards.
  ASSERT_TRUE(db.store_candles("EURUSD", "h1", std::vector{bar(180, 3.0)}));
  // Bars 60 and 120 from the first batch plus the new one at 180; nothing of the failed batch is
  // counted.
  EXPECT_EQ(db.count_cached_candles("EURUSD", "h1").value(), 3);
}

TEST_F(CandleCacheTest, OtherHandleSeesTheWholeBatch) {
  // Opened before the write, so the count shows that the batch was committed and not merely
  // visible on the handle that wrote it.
  Database other = testing::open_db(path);
  std::vector<Candle> bars;
  for (std::int64_t i = 0; i < 500; ++i) bars.push_back(bar(60 * i, 1.0 + i));
  ASSERT_TRUE(db.store_candles("EURUSD", "m1", bars));
  EXPECT_EQ(other.count_cached_candles("EURUSD", "m1").value(), 500);
}

TEST_F(CandleCacheTest, TimeOutsideTheDateRangeReadsAsNow) {
  exec(db.connection(), "INSERT INTO candles (symbol, timeframe, time_unix, open, high, low, close) "
                        "VALUES ('EURUSD', 'h1', 9223372036854775807, 1, 2, 0.5, 1.5)");
  // The clock is finer than a second, so the bounds are rounded outwards. A result in whole
  // seconds then still falls between them.
  auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  auto got = db.cached_candles("EURUSD", "h1", 1);
  auto after = std::chrono::ceil<std::chrono::seconds>(std::chrono::system_clock::now());
  ASSERT_TRUE(got) << got.error().to_string();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_GE((*got)[0].time, before);
  EXPECT_LE((*got)[0].time, after);
  EXPECT_EQ((*got)[0].open, 1.0);  // integers in REAL columns read as floats
  EXPECT_EQ((*got)[0].close, 1.5);
}

// Stored times at and one second past both ends of the range: inside, the bar
// time comes back exact and formats; outside (the day of 1677-09-21 starts
// before a Timestamp can hold, so formatting it would overflow) it reads as now.
TEST_F(CandleCacheTest, StoredTimesAtTheEndsOfTheRange) {
  struct Case {
    std::int64_t time_unix;
    std::optional<std::string> formatted;  // none: reads as now
  };
  // A Timestamp counts nanoseconds in 64 bits, at most about 9'223'372'036.85 seconds, so ...036
  // fits and ...037 does not. The lower limit is a midnight, 106'751 days of 86'400 seconds before
  // 1970.
  const std::vector<Case> cases = {
      {-9'223'286'400, "1677-09-22T00:00:00+00:00"},
      {-9'223'286'401, std::nullopt},  // 1677-09-21T23:59:59Z
      {-9'223'372'036, std::nullopt},  // 1677-09-21T00:12:44Z, the first whole second of a Timestamp
      {9'223'372'036, "2262-04-11T23:47:16+00:00"},
      {9'223'372'037, std::nullopt},
  };
  for (const auto& c : cases) {
    // Leaves one row per pass. The read returns the newest bar, so an earlier case with a later
    // time would otherwise be returned in place of the current one.
    exec(db.connection(), "DELETE FROM candles");
    exec(db.connection(), "INSERT INTO candles (symbol, timeframe, time_unix, open, high, low, close) "
                          "VALUES ('EURUSD', 'h1', " + std::to_string(c.time_unix) + ", 1, 2, 0.5, 1.5)");
    auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    auto got = db.cached_candles("EURUSD", "h1", 1);
    auto after = std::chrono::ceil<std::chrono::seconds>(std::chrono::system_clock::now());
    ASSERT_TRUE(got) << got.error().to_string();
    ASSERT_EQ(got->size(), 1u) << c.time_unix;
    const auto t = (*got)[0].time;
    if (c.formatted) {
      EXPECT_EQ(to_unix(t), c.time_unix);
      EXPECT_EQ(format_db_time(t), *c.formatted);
    } else {
      EXPECT_GE(t, before) << c.time_unix;
      EXPECT_LE(t, after) << c.time_unix;
    }
    // Only the time is substituted; the prices of such a row are still the stored ones.
    EXPECT_EQ((*got)[0].close, 1.5) << c.time_unix;
  }
}

}  // namespace
}  // namespace qz::core

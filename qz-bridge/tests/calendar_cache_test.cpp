/*
 * Tests a cache of calendar events against a clock that the test moves by hand. The cache serves a
 * window when the stored one covers it and is younger than the lifetime; a reply that could not be
 * read is kept as a failure under the same two rules. The server's time offset lives apart from
 * both and outlasts them.
 */
#include "qz_bridge/calendar_cache.hpp"

#include <gtest/gtest.h>

namespace qz::bridge {
namespace {

using namespace std::chrono;

core::CalendarEvent event(std::string name) {
  core::CalendarEvent e;
  e.time = "2025.03.14 13:30:00";
  e.currency = "USD";
  e.impact = "high";
  e.name = std::move(name);
  return e;
}

struct CalendarCacheTest : ::testing::Test {
  steady_clock::time_point now{};
  // The cache reads the fixture's now through this function, so adding to now ages its contents
  // without sleeping.
  CalendarCache cache{seconds(300), [this] { return now; }};
};

TEST_F(CalendarCacheTest, ServesCoveredWindowsUntilTheLifetimeEnds) {
  EXPECT_EQ(cache.lookup(1, 0), std::nullopt);  // empty: every call fetches
  // Stored with 6 ahead and 1 back: lookups up to (6, 1) hit, while (7, 1) and (6, 2) miss.
  cache.store({event("CPI")}, 7200, 6, 1);
  now += seconds(299);
  auto hit = cache.lookup(4, 1);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->size(), 1u);
  EXPECT_EQ(cache.lookup(6, 1).has_value(), true);
  EXPECT_EQ(cache.lookup(7, 1), std::nullopt);  // wider ahead
  EXPECT_EQ(cache.lookup(6, 2), std::nullopt);  // wider back
  now += seconds(1);
  EXPECT_EQ(cache.lookup(1, 0), std::nullopt);  // exactly 300 s: stale
}

TEST_F(CalendarCacheTest, OffsetKeptWhenAFetchCarriesNone) {
  EXPECT_EQ(cache.gmt_offset(), std::nullopt);
  cache.store({}, 7200, 6, 1);
  EXPECT_EQ(cache.gmt_offset(), 7200);
  cache.store({event("NFP")}, std::nullopt, 8, 1);
  EXPECT_EQ(cache.gmt_offset(), 7200);
  auto hit = cache.lookup(8, 1);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->front().name, "NFP");
  cache.store({}, -3600, 6, 1);
  EXPECT_EQ(cache.gmt_offset(), -3600);
}

TEST_F(CalendarCacheTest, UnreadableReplyIsKeptAsItsFailureAsLongAsEvents) {
  cache.store({event("CPI")}, 7200, 6, 1);
  cache.store_failure(core::CoreError::mt5("failed to parse calendar events: x"), 6, 1);
  EXPECT_EQ(cache.lookup(6, 1), std::nullopt);  // the events before it are gone
  EXPECT_EQ(cache.gmt_offset(), 7200);
  now += seconds(299);
  EXPECT_EQ(cache.failure(4, 1), core::CoreError::mt5("failed to parse calendar events: x"));
  EXPECT_EQ(cache.failure(7, 1), std::nullopt);  // a wider window asks again
  now += seconds(1);
  EXPECT_EQ(cache.failure(1, 0), std::nullopt);  // stale
  // Storing events clears the kept failure, so the same window is served again.
  cache.store({event("NFP")}, std::nullopt, 6, 1);
  EXPECT_EQ(cache.failure(1, 0), std::nullopt);
  ASSERT_TRUE(cache.lookup(1, 0).has_value());
}

}  // namespace
}  // namespace qz::bridge

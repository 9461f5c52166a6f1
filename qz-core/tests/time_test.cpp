/*
 * Checks the conversions between time texts and Timestamp, a signed 64-bit count of nanoseconds
 * since 1970 in UTC. Expected instants are built from calendar parts by a local helper, so they
 * don't come from the code under test. Where a format can be written and read, the tests go both
 * ways, and refused texts are listed beside the accepted ones. The range tests pin the edges at
 * which a valid date no longer fits the nanosecond count.
 */
#include "qz_core/time.hpp"

#include <gtest/gtest.h>

using namespace std::chrono;
using qz::core::Timestamp;

namespace {
// Fields are summed onto midnight UTC, so the nanoseconds always count forward, even before 1970:
// 1969-12-31 23:59:59 plus 1 ns is -999,999,999 ns. The sum overflows for dates outside about 1677
// to 2262, so callers stay within those years.
Timestamp at(int y, unsigned mo, unsigned d, int h, int mi, int s, long long ns = 0) {
  return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s} + nanoseconds{ns};
}
}  // namespace

TEST(Rfc3339, FractionOnlyWhenNotZeroIn3_6Or9Digits) {
  struct Row {
    Timestamp t;
    const char* z;
    const char* db;
  } rows[] = {
      {at(2026, 1, 5, 9, 30, 0), "2026-01-05T09:30:00Z", "2026-01-05T09:30:00+00:00"},
      {at(2026, 1, 5, 9, 30, 0, 120'000'000), "2026-01-05T09:30:00.120Z", "2026-01-05T09:30:00.120+00:00"},
      {at(2026, 1, 5, 9, 30, 0, 123'456'000), "2026-01-05T09:30:00.123456Z", "2026-01-05T09:30:00.123456+00:00"},
      {at(2026, 1, 5, 9, 30, 0, 123'456'789), "2026-01-05T09:30:00.123456789Z", "2026-01-05T09:30:00.123456789+00:00"},
      {at(1969, 12, 31, 23, 59, 59, 1), "1969-12-31T23:59:59.000000001Z", "1969-12-31T23:59:59.000000001+00:00"},
  };
  // The fraction takes the shortest of 3, 6 or 9 digits that loses nothing: 120,000,000 ns gives
  // .120, 123,456,000 ns gives .123456. Both spellings of UTC must read back to the same instant.
  for (const auto& row : rows) {
    EXPECT_EQ(qz::core::format_rfc3339(row.t), row.z);
    EXPECT_EQ(qz::core::format_db_time(row.t), row.db);
    EXPECT_EQ(qz::core::parse_rfc3339(row.z).value(), row.t) << row.z;
    EXPECT_EQ(qz::core::parse_rfc3339(row.db).value(), row.t) << row.db;
  }
}

TEST(Rfc3339, ReadsAnyOffset) {
  EXPECT_EQ(qz::core::parse_rfc3339("2026-03-01T02:00:00+02:00").value(), at(2026, 3, 1, 0, 0, 0));
  // A negative offset is added to reach UTC: 00:00 at -01:30 is 01:30. The lower-case t is
  // accepted too.
  EXPECT_EQ(qz::core::parse_rfc3339("2026-03-01t00:00:00-01:30").value(), at(2026, 3, 1, 1, 30, 0));
  // A blank may separate date and time, and a fraction of one digit is scaled: .5 is 500,000,000
  // ns.
  EXPECT_EQ(qz::core::parse_rfc3339("2026-03-01 00:00:00.5z").value(), at(2026, 3, 1, 0, 0, 0, 500'000'000));
  for (const char* bad : {"2026-03-01", "2026-13-01T00:00:00Z", "2026-02-30T00:00:00Z", "2026-03-01T00:00:00",
                          "2026-03-01T00:00:00Zx", "2026-03-01T24:00:00Z", "garbage"}) {
    EXPECT_FALSE(qz::core::parse_rfc3339(bad).has_value()) << bad;
  }
}

TEST(Rfc3339, DatesBeyondTheNanosecondRangeAreOutOfRange) {
  // The text is well formed, so the error names the range and not the syntax.
  EXPECT_EQ(qz::core::parse_rfc3339("9999-12-31T23:59:59Z").error(), "input is out of range");
  EXPECT_EQ(qz::core::parse_rfc3339("1000-01-01T00:00:00Z").error(), "input is out of range");
  EXPECT_EQ(qz::core::parse_rfc3339("2262-04-11T23:47:16+00:00").value(), at(2262, 4, 11, 23, 47, 16));
  // The range applies to the UTC instant. The local time 01:47:16 on 12 April lies past the
  // maximum, but taking off two hours brings it back inside.
  EXPECT_EQ(qz::core::parse_rfc3339("2262-04-12T01:47:16+02:00").value(), at(2262, 4, 11, 23, 47, 16));
  EXPECT_EQ(qz::core::parse_rfc3339("2262-04-11T23:47:16.854775807Z").value(), Timestamp::max());
  EXPECT_EQ(qz::core::parse_rfc3339("2262-04-11T23:47:16.854775808Z").error(), "input is out of range");
  // The reverse case: the written time fits, but adding one minute for the offset gives 23:48:16,
  // past the maximum.
  EXPECT_EQ(qz::core::parse_rfc3339("2262-04-11T23:47:16-00:01").error(), "input is out of range");
}

TEST(Rfc3339, KeepsTheOffsetItWasWrittenIn) {
  struct Row {
    const char* text;
    int offset_minutes;
    Timestamp local;
  } rows[] = {
      {"2026-03-01T02:00:00+02:00", 120, at(2026, 3, 1, 2, 0, 0)},
      {"2026-03-01T00:00:00-01:30", -90, at(2026, 3, 1, 0, 0, 0)},
      {"2026-03-01T23:30:00.25+00:00", 0, at(2026, 3, 1, 23, 30, 0, 250'000'000)},
      {"2026-03-01T23:30:00Z", 0, at(2026, 3, 1, 23, 30, 0)},
  };
  for (const auto& row : rows) {
    auto t = qz::core::parse_rfc3339_zoned(row.text);
    ASSERT_TRUE(t.has_value()) << row.text;
    EXPECT_EQ(t->offset, minutes(row.offset_minutes)) << row.text;
    // The local time is the wall clock as written, utc plus offset: 00:00 UTC with +120 minutes
    // gives 02:00.
    EXPECT_EQ(t->local(), row.local) << row.text;
    EXPECT_EQ(t->utc, qz::core::parse_rfc3339(row.text).value()) << row.text;
  }
  // The instant itself would fit; it is the offset of a full day that is refused.
  EXPECT_EQ(qz::core::parse_rfc3339_zoned("2026-03-01T00:00:00+24:00").error(), "input is out of range");
}

TEST(EaTime, FormatsDotsAndBlank) {
  EXPECT_EQ(qz::core::format_ea_time(floor<seconds>(at(2026, 1, 5, 9, 3, 7))), "2026.01.05 09:03:07");
}

TEST(EaTime, ReadsBackExactlyWhatItWrites) {
  const auto t = floor<seconds>(at(2025, 3, 14, 13, 30, 0));
  EXPECT_EQ(qz::core::parse_bridge_time(qz::core::format_ea_time(t)), t);
  EXPECT_EQ(qz::core::parse_bridge_time("2024.02.29 23:59:59"), floor<seconds>(at(2024, 2, 29, 23, 59, 59)));
  // Each text breaks the fixed layout or the calendar in one way. "+025" has the right width, so a
  // reader that accepts a sign in a number would let it through.
  for (std::string_view bad : {"2025-03-14 13:30:00", "2025.03.14T13:30:00", "2025.3.14 13:30:00", "2025.02.30 13:30:00",
                               "2025.03.14 24:00:00", "2025.03.14 13:30:60", "2025.03.14 13:30", "2025.03.14 13:30:00 ",
                               "+025.03.14 13:30:00", ""}) {
    EXPECT_EQ(qz::core::parse_bridge_time(bad), std::nullopt) << bad;
  }
}

TEST(TimeRange, FromTheFirstWholeDayToTheLastWholeSecond) {
  using qz::core::kFirstUnixSecond;
  using qz::core::kLastUnixSecond;
  // The smallest Timestamp falls within 1677-09-21, so the first midnight that fits is the next
  // one, 106,751 days before 1970.
  EXPECT_EQ(kFirstUnixSecond, -9'223'286'400);  // 1677-09-22T00:00:00Z
  EXPECT_EQ(kLastUnixSecond, 9'223'372'036);    // 2262-04-11T23:47:16Z
  // Both ends format; the day before the first starts outside a Timestamp.
  EXPECT_EQ(qz::core::format_db_time(qz::core::from_unix(kFirstUnixSecond)), "1677-09-22T00:00:00+00:00");
  EXPECT_EQ(qz::core::format_db_time(qz::core::from_unix(kLastUnixSecond)), "2262-04-11T23:47:16+00:00");
  EXPECT_TRUE(qz::core::in_time_range(kFirstUnixSecond));
  EXPECT_TRUE(qz::core::in_time_range(kLastUnixSecond));
  // This second would still fit a Timestamp; it is refused because the range starts on a whole
  // day. The one after the last second would overflow.
  EXPECT_FALSE(qz::core::in_time_range(kFirstUnixSecond - 1));
  EXPECT_FALSE(qz::core::in_time_range(kLastUnixSecond + 1));
}

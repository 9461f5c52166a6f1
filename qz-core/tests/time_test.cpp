#include "qz_core/time.hpp"

#include <gtest/gtest.h>

using namespace std::chrono;
using qz::core::Timestamp;

namespace {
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
  for (const auto& row : rows) {
    EXPECT_EQ(qz::core::format_rfc3339(row.t), row.z);
    EXPECT_EQ(qz::core::format_db_time(row.t), row.db);
    EXPECT_EQ(qz::core::parse_rfc3339(row.z).value(), row.t) << row.z;
    EXPECT_EQ(qz::core::parse_rfc3339(row.db).value(), row.t) << row.db;
  }
}

TEST(Rfc3339, ReadsAnyOffset) {
  EXPECT_EQ(qz::core::parse_rfc3339("2026-03-01T02:00:00+02:00").value(), at(2026, 3, 1, 0, 0, 0));
  EXPECT_EQ(qz::core::parse_rfc3339("2026-03-01t00:00:00-01:30").value(), at(2026, 3, 1, 1, 30, 0));
  EXPECT_EQ(qz::core::parse_rfc3339("2026-03-01 00:00:00.5z").value(), at(2026, 3, 1, 0, 0, 0, 500'000'000));
  for (const char* bad : {"2026-03-01", "2026-13-01T00:00:00Z", "2026-02-30T00:00:00Z", "2026-03-01T00:00:00",
                          "2026-03-01T00:00:00Zx", "2026-03-01T24:00:00Z", "garbage"}) {
    EXPECT_FALSE(qz::core::parse_rfc3339(bad).has_value()) << bad;
  }
}

TEST(Rfc3339, DatesBeyondTheNanosecondRangeAreOutOfRange) {
  EXPECT_EQ(qz::core::parse_rfc3339("9999-12-31T23:59:59Z").error(), "input is out of range");
  EXPECT_EQ(qz::core::parse_rfc3339("1000-01-01T00:00:00Z").error(), "input is out of range");
  EXPECT_EQ(qz::core::parse_rfc3339("2262-04-11T23:47:16+00:00").value(), at(2262, 4, 11, 23, 47, 16));
  EXPECT_EQ(qz::core::parse_rfc3339("2262-04-12T01:47:16+02:00").value(), at(2262, 4, 11, 23, 47, 16));
  EXPECT_EQ(qz::core::parse_rfc3339("2262-04-11T23:47:16.854775807Z").value(), Timestamp::max());
  EXPECT_EQ(qz::core::parse_rfc3339("2262-04-11T23:47:16.854775808Z").error(), "input is out of range");
  EXPECT_EQ(qz::core::parse_rfc3339("2262-04-11T23:47:16-00:01").error(), "input is out of range");
}

TEST(EaTime, FormatsDotsAndBlank) {
  EXPECT_EQ(qz::core::format_ea_time(floor<seconds>(at(2026, 1, 5, 9, 3, 7))), "2026.01.05 09:03:07");
}

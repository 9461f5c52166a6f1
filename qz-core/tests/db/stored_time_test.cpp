/*
 * Checks that the text form of a time sorts as the time itself does and reads back unchanged, so
 * plain string comparison can stand in for time comparison.
 */
#include "qz_core/time.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace qz::core {
namespace {

using namespace std::chrono;

// Stored times are compared as text, so text order must be time order,
// whatever fraction each time carries.
TEST(StoredTime, TextOrderIsTimeOrder) {
  constexpr sys_days day = 2026y / January / 5;
  // A whole second has no fraction, so "10:00:00+00:00" meets "10:00:00.001+00:00" at '+' against
  // '.', and '+' is the lower character. A shorter fraction works alike, since '+' also sorts
  // below the digits.
  struct Case {
    Timestamp earlier, later;
  } cases[] = {
      {day + 10h, day + 10h + 1ms},
      {day + 10h + 120ms, day + 10h + 120001us},
      {day + 10h + 999999999ns, day + 10h + 1s},
      {day + 9h + 59min + 59s + 500ms, day + 10h},
      {day - 1s, day},
      {sys_days{2025y / December / 31} + 23h + 59min + 59s + 999ms, sys_days{2026y / January / 1}},
  };
  for (const auto& c : cases) {
    std::string a = format_db_time(c.earlier), b = format_db_time(c.later);
    EXPECT_LT(a, b);
    EXPECT_TRUE(a.ends_with("+00:00")) << a;
    EXPECT_EQ(parse_rfc3339(a).value(), c.earlier) << a;
  }
}

TEST(StoredTime, BareDateBoundsItsDay) {
  constexpr sys_days day = 2026y / January / 5;
  EXPECT_EQ(format_db_time(day), "2026-01-05T00:00:00+00:00");
  // The bare date is a prefix of midnight's text, and a prefix sorts first, so midnight belongs to
  // its own day.
  EXPECT_LE(std::string("2026-01-05"), format_db_time(day));
  EXPECT_LT(format_db_time(day - 1ns), "2026-01-05");
  EXPECT_LT(format_db_time(day + 23h + 59min + 59s + 999ms), "2026-01-06");
}

}  // namespace
}  // namespace qz::core

/*
 * Turns time points into text and text back into time points, in three layouts: RFC 3339, a
 * database form with a numeric zero offset, and a dotted date form in whole seconds. The first two
 * share one formatter and differ in their suffix. Both parsers read fixed-position fields through
 * one digit reader, check the calendar date and the clock ranges, and only then build a time
 * point. Malformed text comes back as an empty optional or an error string.
 */
#include "qz_core/time.hpp"

#include <fmt/format.h>

#include <cctype>

namespace qz::core {
namespace {

using namespace std::chrono;

std::string format_with_offset(Timestamp t, std::string_view offset) {
  // Flooring, not truncating, keeps the time of day non-negative before 1970: one nanosecond
  // before the epoch becomes 1969-12-31 with 23:59:59.999999999 left over.
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss<nanoseconds> hms{t - day};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  auto ns = hms.subseconds().count();
  // The fraction takes the shortest of 3, 6 or 9 digits that loses nothing, and a whole second
  // gets none: 500'000'000 ns gives .500, while 1'500'000 ns gives .001500.
  if (ns != 0) {
    if (ns % 1'000'000 == 0) {
      out += fmt::format(".{:03}", ns / 1'000'000);
    } else if (ns % 1'000 == 0) {
      out += fmt::format(".{:06}", ns / 1'000);
    } else {
      out += fmt::format(".{:09}", ns);
    }
  }
  out += offset;
  return out;
}

// Reads exactly n decimal digits at pos, with no sign or space allowed. On failure out is left
// untouched, so callers must test the result before using the number.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    // The cast matters because isdigit is undefined for a negative char, which a non-ASCII byte
    // can be.
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

std::string format_rfc3339(Timestamp t) { return format_with_offset(t, "Z"); }

std::string format_db_time(Timestamp t) { return format_with_offset(t, "+00:00"); }

std::string format_ea_time(sys_seconds t) {
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss<seconds> hms{t - day};
  return fmt::format("{:04}.{:02}.{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

// Accepts exactly the layout format_ea_time writes, such as 2024.02.29 12:00:00. The length is
// tested first, so the fixed indexes after it stay in range.
std::optional<sys_seconds> parse_bridge_time(std::string_view s) {
  if (s.size() != 19 || s[4] != '.' || s[7] != '.' || s[10] != ' ' || s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  int y, mo, d, h, mi, sec;
  if (!digits(s, 0, 4, y) || !digits(s, 5, 2, mo) || !digits(s, 8, 2, d) || !digits(s, 11, 2, h) ||
      !digits(s, 14, 2, mi) || !digits(s, 17, 2, sec)) {
    return std::nullopt;
  }
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // ok() refuses dates the calendar lacks, such as 2023.02.29. Second 60 is refused here, unlike
  // in parse_rfc3339_zoned.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return std::nullopt;
  return sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec};
}

std::expected<Timestamp, std::string> parse_rfc3339(std::string_view s) {
  auto zoned = parse_rfc3339_zoned(s);
  if (!zoned) return std::unexpected(std::move(zoned).error());
  return zoned->utc;
}

std::expected<ZonedTime, std::string> parse_rfc3339_zoned(std::string_view s) {
  int y, mo, d, h, mi, sec;
  // Each size test stands before the index it protects, so short input ends in an error instead of
  // a read past the end.
  if (!digits(s, 0, 4, y) || s.size() < 5 || s[4] != '-' || !digits(s, 5, 2, mo) || s.size() < 8 ||
      s[7] != '-' || !digits(s, 8, 2, d)) {
    return std::unexpected("input contains invalid characters");
  }
  if (s.size() < 11 || (s[10] != 'T' && s[10] != 't' && s[10] != ' ')) {
    return std::unexpected("input contains invalid characters");
  }
  if (!digits(s, 11, 2, h) || s.size() < 14 || s[13] != ':' || !digits(s, 14, 2, mi) || s.size() < 17 ||
      s[16] != ':' || !digits(s, 17, 2, sec)) {
    return std::unexpected("premature end of input");
  }
  // The date and time take 19 characters, and the digit check at 17 has already proved that they
  // are there.
  std::size_t pos = 19;
  std::int64_t frac_ns = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    std::int64_t scale = 100'000'000;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
      // The first digit is worth 100'000'000 ns, so .25 adds 200'000'000 and 50'000'000. After
      // nine digits scale reaches 0, and further digits are skipped without rounding.
      if (scale > 0) {
        frac_ns += (s[pos] - '0') * scale;
        scale /= 10;
      }
      ++pos;
    }
    if (pos == start) return std::unexpected("input contains invalid characters");
  }
  if (pos >= s.size()) return std::unexpected("premature end of input");
  int offset_min = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om)) {
      return std::unexpected("input contains invalid characters");
    }
    if (oh > 23 || om > 59) return std::unexpected("input is out of range");
    // The offset is local time minus UTC, so it is subtracted later: -05:30 gives -330, and 10:00
    // local becomes 15:30 UTC.
    offset_min = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::unexpected("input contains invalid characters");
  }
  if (pos != s.size()) return std::unexpected("trailing input");
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::unexpected("input is out of range");
  // A leap second reads as the last second of its minute.
  if (sec == 60) sec = 59;
  // Whole seconds first: a Timestamp spans only the years 1677 to 2262, and
  // converting a later date to nanoseconds would overflow.
  sys_seconds whole = sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec} - minutes{offset_min};
  constexpr auto max_ns = Timestamp::max().time_since_epoch();
  // Both bounds are rounded inwards to whole seconds, so any second between them converts to
  // nanoseconds without overflow.
  constexpr auto lowest = ceil<seconds>(Timestamp::min().time_since_epoch());
  constexpr auto highest = floor<seconds>(max_ns);
  auto w = whole.time_since_epoch();
  // In the highest second the fraction must also fit what is left below the maximum. The low end
  // needs no such test, as adding a fraction moves away from it.
  if (w < lowest || w > highest || (w == highest && nanoseconds{frac_ns} > max_ns - highest)) {
    return std::unexpected("input is out of range");
  }
  return ZonedTime{Timestamp{whole} + nanoseconds{frac_ns}, minutes{offset_min}};
}

}  // namespace qz::core

#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qz::core {

// A UTC instant with nanosecond resolution.
using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

// RFC 3339 in UTC with "Z": "2026-01-02T03:04:05Z", a 3, 6 or 9-digit
// fraction only when it is not zero ("…05.120Z", "…05.123456Z").
std::string format_rfc3339(Timestamp t);

// The form every time stored in the database takes: like format_rfc3339 but
// with the offset written "+00:00", so stored times compare as text.
std::string format_db_time(Timestamp t);

// Reads RFC 3339 with any offset ("Z", "z", "+02:00"); 'T', 't' or a blank
// between date and time; any number of fraction digits (beyond 9 truncated).
std::expected<Timestamp, std::string> parse_rfc3339(std::string_view text);

// The same with the offset the text was written in: "…T10:00:00+02:00" is
// 08:00 UTC, and 10:00 on its own clock.
struct ZonedTime {
  Timestamp utc;
  std::chrono::minutes offset{0};
  Timestamp local() const { return utc + offset; }
};
std::expected<ZonedTime, std::string> parse_rfc3339_zoned(std::string_view text);

// "%Y.%m.%d %H:%M:%S", the form exchanged with the expert advisor.
std::string format_ea_time(std::chrono::sys_seconds t);
// Its inverse: "2025.03.14 13:30:00" exactly (no leap second); none for any
// other text.
std::optional<std::chrono::sys_seconds> parse_bridge_time(std::string_view text);

inline Timestamp now_utc() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// The whole seconds that every use of a time can take: from the first whole
// day a Timestamp holds (1677-09-22T00:00:00Z; formatting counts from the
// start of the day, and the day before starts outside) to its last whole
// second (2262-04-11T23:47:16Z).
inline constexpr std::int64_t kFirstUnixSecond =
    std::chrono::duration_cast<std::chrono::seconds>(std::chrono::ceil<std::chrono::days>(Timestamp::min()).time_since_epoch())
        .count();
inline constexpr std::int64_t kLastUnixSecond =
    std::chrono::floor<std::chrono::seconds>(Timestamp::max()).time_since_epoch().count();
constexpr bool in_time_range(std::int64_t unix_seconds) {
  return unix_seconds >= kFirstUnixSecond && unix_seconds <= kLastUnixSecond;
}
constexpr bool in_time_range(std::chrono::sys_seconds t) { return in_time_range(t.time_since_epoch().count()); }

inline std::chrono::sys_seconds from_unix(std::int64_t secs) {
  return std::chrono::sys_seconds{std::chrono::seconds{secs}};
}
inline std::int64_t to_unix(std::chrono::sys_seconds t) { return t.time_since_epoch().count(); }

}  // namespace qz::core

#include "qz_bridge/ea_data.hpp"

#include "plain_reply.hpp"

#include "qz_core/log.hpp"
#include "qz_core/text.hpp"
#include "qz_core/time.hpp"

#include <cmath>
#include <limits>
#include <string>

namespace qz::bridge {

namespace json = core::json;
using core::CoreError;
using core::Result;
namespace log = core::log;

namespace {

constexpr std::string_view kTarget = "qz_bridge::server";

using namespace std::chrono;

// Candle times, numbers and texts alike, are those every later use can
// take (core::in_time_range): they are converted to nanoseconds and written
// as text counting from the start of their day.
using core::in_time_range;

// `suffix` in lower case.
bool ends_with_ci(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && core::ascii_lower(s.substr(s.size() - suffix.size())) == suffix;
}

std::string_view trim_trailing_blanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// A date-time with a zone: what parse_rfc3339 reads, plus blanks before the
// zone and "UTC" (any case) as the zone.
std::expected<sys_seconds, std::string> read_zoned(std::string_view s) {
  std::string text;
  if (ends_with_ci(s, "utc")) {
    text = std::string(trim_trailing_blanks(s.substr(0, s.size() - 3))) + "Z";
  } else if (!s.empty() && (s.back() == 'Z' || s.back() == 'z')) {
    text = std::string(trim_trailing_blanks(s.substr(0, s.size() - 1))) + "Z";
  } else if (s.size() >= 6 && (s[s.size() - 6] == '+' || s[s.size() - 6] == '-') && s[s.size() - 3] == ':') {
    text = std::string(trim_trailing_blanks(s.substr(0, s.size() - 6))) + std::string(s.substr(s.size() - 6));
  } else {
    text = std::string(s);
  }
  auto t = core::parse_rfc3339(text);
  if (!t) return std::unexpected(std::move(t).error());
  const auto secs = floor<seconds>(*t);
  if (!in_time_range(secs)) return std::unexpected("input is out of range");
  return secs;
}

Result<sys_seconds> from_unix_checked(std::int64_t secs, const std::string& as_read) {
  if (!in_time_range(secs)) return std::unexpected(CoreError::mt5("invalid timestamp: " + as_read));
  return sys_seconds{seconds{secs}};
}

// Truncation toward zero, saturating at the ends of the signed 64-bit range.
std::int64_t saturating_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (v < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

Result<sys_seconds> candle_time(const json::Value& t) {
  switch (t.kind()) {
    case json::Value::Kind::Int: return from_unix_checked(t.as_int(), std::to_string(t.as_int()));
    case json::Value::Kind::UInt: {
      auto u = t.as_uint();
      auto secs = u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                      ? std::numeric_limits<std::int64_t>::max()
                      : static_cast<std::int64_t>(u);
      return from_unix_checked(secs, std::to_string(u));
    }
    case json::Value::Kind::Float: {
      std::string as_read;
      json::write_plain_number(as_read, t.as_double());
      return from_unix_checked(saturating_i64(t.as_double()), as_read);
    }
    default: return parse_ea_time(t.as_string());
  }
}

// A calendar event whose time reads in the terminal's form but is out of
// range as UTC with some offset the cache may hold (a day either way): the
// news rules could not time it.
bool untimeable(const core::CalendarEvent& e) {
  const auto t = core::parse_bridge_time(e.time);
  return t && (!core::server_time_to_utc(*t, -core::kMaxGmtOffsetSeconds) ||
               !core::server_time_to_utc(*t, core::kMaxGmtOffsetSeconds));
}

std::optional<double> number_member(const json::Value& obj, std::string_view key) {
  const auto* v = obj.find(key);
  if (v && v->is_number()) return v->as_double();
  return std::nullopt;
}

}  // namespace

Result<sys_seconds> detail::candle_time_of(const json::Value& t) { return candle_time(t); }

Result<sys_seconds> parse_ea_time(std::string_view text) {
  // The terminal's own "YYYY.MM.DD HH:MM:SS", read in one step; every other
  // form (a leap second, a date out of range) takes the general reader below.
  if (auto t = core::parse_bridge_time(text); t && in_time_range(*t)) return *t;
  if (auto t = read_zoned(text)) return *t;
  std::string rewritten(text);
  for (auto& c : rewritten) {
    if (c == '.' || c == '/') c = '-';
  }
  if (auto blank = rewritten.find(' '); blank != std::string::npos) {
    rewritten[blank] = 'T';
    rewritten += 'Z';
  } else if (rewritten.size() == 10) {
    rewritten += "T00:00:00Z";
  } else {
    rewritten += 'Z';
  }
  auto t = read_zoned(rewritten);
  if (!t) return std::unexpected(CoreError::mt5("invalid time string '" + core::excerpt(text) + "': " + t.error()));
  return *t;
}

Result<core::Candle> candle_from_ea_json(const json::Value& e) {
  const json::Value* time = e.is_object() ? e.find("time") : nullptr;
  if (!time || !(time->is_number() || time->is_string())) {
    return std::unexpected(CoreError::mt5("candle missing or invalid 'time' field"));
  }
  core::Candle c{};
  c.time = QZ_TRY(candle_time(*time));
  struct Price {
    std::string_view key;
    double core::Candle::*member;
  };
  static constexpr Price prices[] = {{"open", &core::Candle::open},
                                     {"high", &core::Candle::high},
                                     {"low", &core::Candle::low},
                                     {"close", &core::Candle::close}};
  for (const auto& p : prices) {
    auto v = number_member(e, p.key);
    if (!v) return std::unexpected(CoreError::mt5("candle missing '" + std::string(p.key) + "'"));
    c.*p.member = *v;
  }
  c.tick_volume = number_member(e, "tickVolume");
  if (!c.tick_volume) c.tick_volume = number_member(e, "tick_volume");
  c.volume = number_member(e, "volume");
  return c;
}

Result<std::vector<core::Candle>> candles_from_ea_json(const json::Value& data) {
  if (!data.is_array()) return std::unexpected(CoreError::mt5("expected candle data to be an array"));
  std::vector<core::Candle> out;
  out.reserve(data.as_array().size());
  for (const auto& e : data.as_array()) out.push_back(QZ_TRY(candle_from_ea_json(e)));
  return out;
}

Result<CalendarReply> read_calendar_reply(const json::Value& data) {
  CalendarReply reply;
  std::optional<log::Field> refused_offset;
  json::Value events = json::Array{};
  if (data.is_array()) {
    events = data;
  } else if (data.is_object() && !data.as_object().empty()) {
    // An offset beyond a day is no server's: the stored one stays.
    if (const auto* off = data.find("gmt_offset"); off && off->is_integer()) {
      constexpr auto kDay = core::kMaxGmtOffsetSeconds;
      if (const auto secs = json::read_i64(*off); secs && *secs >= -kDay && *secs <= kDay) {
        reply.gmt_offset = *secs;
      } else {
        refused_offset = log::field("gmt_offset", json::to_string(*off));
      }
    }
    if (const auto* ev = data.find("events")) events = *ev;
  }
  auto read = core::read_calendar_events(events);
  if (!read) return std::unexpected(CoreError::mt5("failed to parse calendar events: " + read.error().to_string()));
  reply.events = std::move(read).value();

  // One line per reply at most, and replies come only to our own requests.
  std::optional<std::string> first_time;  // read in the terminal's form, so 19 bytes
  const auto dropped = std::erase_if(reply.events, [&](const core::CalendarEvent& e) {
    if (!untimeable(e)) return false;
    if (!first_time) first_time = e.time;
    return true;
  });
  if (dropped > 0 || refused_offset) {
    std::vector<log::Field> fields;
    if (refused_offset) fields.push_back(std::move(*refused_offset));
    fields.push_back(log::field("dropped_events", dropped));
    if (first_time) fields.push_back(log::field("event_time", *first_time));
    log::warn(kTarget, "calendar times out of range ignored", std::move(fields));
  }
  return reply;
}

}  // namespace qz::bridge

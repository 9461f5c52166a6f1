#pragma once

// Reading the expert advisor's market data: candle times in any of the forms
// it writes, candles, and the calendar reply.

#include "qz_core/candle.hpp"
#include "qz_core/error.hpp"
#include "qz_core/json.hpp"
#include "qz_core/mt5_records.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qz::bridge {

// A time text as UTC: RFC 3339 with "T", "t" or a blank, optional blanks
// before the zone, and "UTC" accepted as a zone; otherwise the terminal's
// "2024.01.15 10:30:00" (or "/" and "-" for the dots, or a date alone) read
// as UTC. A fraction of a second is dropped. Fails with the MT5 kind,
// "invalid time string '<text>': <reason>", a long text quoted by its start
// and its length (core::excerpt).
core::Result<std::chrono::sys_seconds> parse_ea_time(std::string_view text);

// One element of a get_candles reply: "time" (Unix seconds as a number, or a
// text for parse_ea_time), "open", "high", "low", "close", and optional
// "tickVolume"/"tick_volume" and "volume".
core::Result<core::Candle> candle_from_ea_json(const core::json::Value& element);

// The whole reply, in the order given; the first bad element fails all.
core::Result<std::vector<core::Candle>> candles_from_ea_json(const core::json::Value& data);

struct CalendarReply {
  std::vector<core::CalendarEvent> events;
  std::optional<std::int64_t> gmt_offset;  // seconds; the trade server's clock minus GMT
};

// The data of a get_calendar_events reply: a bare array of events, or an
// object with "events" and "gmt_offset"; anything else holds no events. An
// offset beyond a day either way is not taken, and an event whose time reads
// in the terminal's form but lies out of range as UTC with such an offset
// (core::server_time_to_utc) is dropped: one WARN says so.
core::Result<CalendarReply> read_calendar_reply(const core::json::Value& data);

}  // namespace qz::bridge

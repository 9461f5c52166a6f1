#pragma once

// Records the expert advisor sends in its replies, and the bridge status.

#include "qz_core/json.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qz::core {

struct MT5AccountInfo {
  std::int64_t login = 0;
  std::string server;
  double balance = 0.0;
  double equity = 0.0;
  double margin = 0.0;
  double margin_free = 0.0;
  double margin_level = 0.0;
  double profit = 0.0;
  std::string currency;
  std::int64_t leverage = 0;
  std::string name;
  std::string company;
};

struct MT5SymbolInfo {
  std::string name;
  double bid = 0.0;
  double ask = 0.0;
  double spread = 0.0;
  std::int32_t digits = 0;
  std::int32_t trade_mode = 0;
  double volume_min = 0.0;
  double volume_max = 0.0;
  double volume_step = 0.0;
};

struct OrderResult {
  std::optional<std::int64_t> ticket;
  std::optional<std::string> order_id;
  std::optional<double> volume;
  std::optional<double> price;
};

struct CalendarEvent {
  std::string time;  // trade server's clock, "%Y.%m.%d %H:%M:%S"
  std::string currency;
  std::string impact;
  std::string name;
  std::optional<double> actual;
  std::optional<double> forecast;
  std::optional<double> previous;
};

// The trade server's clock minus GMT is within a day either way; a larger
// offset is not a server's.
inline constexpr std::int64_t kMaxGmtOffsetSeconds = 86'400;

// A time on the trade server's clock as UTC: the time minus the offset, in
// whole seconds. None when the offset is beyond a day either way or the UTC
// time falls outside in_time_range.
std::optional<std::chrono::sys_seconds> server_time_to_utc(std::chrono::sys_seconds server_time,
                                                           std::int64_t gmt_offset);

struct Mt5Status {
  bool connected = false;
  std::optional<std::int64_t> account;
  std::optional<std::string> server;
  std::optional<double> balance;
  std::optional<double> equity;
  std::optional<double> margin;
  std::optional<double> margin_free;
  std::string message;
};

// Readers of the expert advisor's reply data: the object form (unknown
// members ignored) or the array of all values in declaration order. Errors
// carry the reader's message; callers wrap it into their own text.
json::Read<MT5AccountInfo> read_mt5_account_info(const json::Value& v);
json::Read<MT5SymbolInfo> read_mt5_symbol_info(const json::Value& v);
json::Read<OrderResult> read_order_result(const json::Value& v);
json::Read<CalendarEvent> read_calendar_event(const json::Value& v);
json::Read<std::vector<CalendarEvent>> read_calendar_events(const json::Value& v);

// The status for `connections` expert advisors in the pool, with the login,
// server and balance of the first registered one when there is one.
Mt5Status make_mt5_status(std::size_t connections, std::optional<std::int64_t> login,
                          std::optional<std::string> server, std::optional<double> balance);

// All eight keys; absent values and non-finite floats as null. As a
// nlohmann::json object the keys come out sorted, like every command result.
void to_json(nlohmann::json& out, const Mt5Status& status);

// All twelve members under the bridge's keys; non-finite numbers as null.
void to_json(nlohmann::json& out, const MT5AccountInfo& account);

}  // namespace qz::core

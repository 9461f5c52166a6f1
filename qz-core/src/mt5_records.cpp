/*
 * Reads account, symbol, order and calendar records from JSON, and writes account and connection
 * status back to it. Each record type has a constant table that pairs a key with a member and a
 * value reader; the read functions hand that table to the shared record reader, which accepts an
 * object or a positional array. Separate helpers shift server time to UTC and build the status
 * from a connection count. On output, absent or non-finite numbers become null.
 */
#include "qz_core/mt5_records.hpp"

#include "record_reader.hpp"

#include "qz_core/time.hpp"

#include <cmath>

namespace qz::core {

namespace {

using detail::Field;
using detail::optional;
using detail::Presence;
using detail::RecordLayout;
using detail::set;
using json::Duplicates;

// Row order is part of the format: in the array form, item k is read by row k, so moving a row
// changes what arrays mean. The element count in the error text has to follow the table size.
const RecordLayout<MT5AccountInfo, 12> kAccountInfo{
    "struct MT5AccountInfo",
    "struct MT5AccountInfo with 12 elements",
    {{
        {"login", set<&MT5AccountInfo::login, &json::read_i64>},
        {"server", set<&MT5AccountInfo::server, &json::read_string>},
        {"balance", set<&MT5AccountInfo::balance, &json::read_f64>},
        {"equity", set<&MT5AccountInfo::equity, &json::read_f64>},
        {"margin", set<&MT5AccountInfo::margin, &json::read_f64>},
        {"margin_free", set<&MT5AccountInfo::margin_free, &json::read_f64>},
        {"margin_level", set<&MT5AccountInfo::margin_level, &json::read_f64>},
        {"profit", set<&MT5AccountInfo::profit, &json::read_f64>},
        {"currency", set<&MT5AccountInfo::currency, &json::read_string>},
        {"leverage", set<&MT5AccountInfo::leverage, &json::read_i64>},
        {"name", set<&MT5AccountInfo::name, &json::read_string>},
        {"company", set<&MT5AccountInfo::company, &json::read_string>},
    }},
};

const RecordLayout<MT5SymbolInfo, 9> kSymbolInfo{
    "struct MT5SymbolInfo",
    "struct MT5SymbolInfo with 9 elements",
    {{
        {"name", set<&MT5SymbolInfo::name, &json::read_string>},
        {"bid", set<&MT5SymbolInfo::bid, &json::read_f64>},
        {"ask", set<&MT5SymbolInfo::ask, &json::read_f64>},
        {"spread", set<&MT5SymbolInfo::spread, &json::read_f64>},
        {"digits", set<&MT5SymbolInfo::digits, &json::read_i32>},
        {"trade_mode", set<&MT5SymbolInfo::trade_mode, &json::read_i32>},
        {"volume_min", set<&MT5SymbolInfo::volume_min, &json::read_f64>},
        {"volume_max", set<&MT5SymbolInfo::volume_max, &json::read_f64>},
        {"volume_step", set<&MT5SymbolInfo::volume_step, &json::read_f64>},
    }},
};

// Every field may be missing or null in an object. The array form still needs all four items, with
// null for those without a value, because the minimum length is left at the table size.
const RecordLayout<OrderResult, 4> kOrderResult{
    "struct OrderResult",
    "struct OrderResult with 4 elements",
    {{
        {"ticket", set<&OrderResult::ticket, &optional<&json::read_i64>>, Presence::Default},
        {"order_id", set<&OrderResult::order_id, &optional<&json::read_string>>, Presence::Default},
        {"volume", set<&OrderResult::volume, &optional<&json::read_f64>>, Presence::Default},
        {"price", set<&OrderResult::price, &optional<&json::read_f64>>, Presence::Default},
    }},
};

// The first four fields are required in an object; the three figures may be missing or null. An
// array must hold all seven items.
const RecordLayout<CalendarEvent, 7> kCalendarEvent{
    "struct CalendarEvent",
    "struct CalendarEvent with 7 elements",
    {{
        {"time", set<&CalendarEvent::time, &json::read_string>},
        {"currency", set<&CalendarEvent::currency, &json::read_string>},
        {"impact", set<&CalendarEvent::impact, &json::read_string>},
        {"name", set<&CalendarEvent::name, &json::read_string>},
        {"actual", set<&CalendarEvent::actual, &optional<&json::read_f64>>, Presence::Default},
        {"forecast", set<&CalendarEvent::forecast, &optional<&json::read_f64>>, Presence::Default},
        {"previous", set<&CalendarEvent::previous, &optional<&json::read_f64>>, Presence::Default},
    }},
};

}  // namespace

// Like the other record readers here, accepts repeated keys. Only the last value is read, so an
// earlier one of the wrong type causes no error.
json::Read<MT5AccountInfo> read_mt5_account_info(const json::Value& v) {
  return detail::read_record(v, kAccountInfo, Duplicates::Allow);
}

json::Read<MT5SymbolInfo> read_mt5_symbol_info(const json::Value& v) {
  return detail::read_record(v, kSymbolInfo, Duplicates::Allow);
}

json::Read<OrderResult> read_order_result(const json::Value& v) {
  return detail::read_record(v, kOrderResult, Duplicates::Allow);
}

json::Read<CalendarEvent> read_calendar_event(const json::Value& v) {
  return detail::read_record(v, kCalendarEvent, Duplicates::Allow);
}

json::Read<std::vector<CalendarEvent>> read_calendar_events(const json::Value& v) {
  return json::read_list(v, read_calendar_event);
}

// gmt_offset is how many seconds the server clock is ahead of UTC: 12:00 with an offset of 7200
// becomes 10:00. Gives nullopt when the offset or the result is out of range.
std::optional<std::chrono::sys_seconds> server_time_to_utc(std::chrono::sys_seconds server_time,
                                                           std::int64_t gmt_offset) {
  // This bound comes first because the next check relies on it: the time can move by at most
  // kMaxGmtOffsetSeconds.
  if (gmt_offset < -kMaxGmtOffsetSeconds || gmt_offset > kMaxGmtOffsetSeconds) return std::nullopt;
  const std::int64_t t = to_unix(server_time);
  // Ruled out before subtracting, so no time can overflow.
  if (t < kFirstUnixSecond - kMaxGmtOffsetSeconds || t > kLastUnixSecond + kMaxGmtOffsetSeconds) return std::nullopt;
  const std::int64_t utc = t - gmt_offset;
  // The check above is wider than the range by the largest offset, so that a time just outside can
  // still be brought back in; this one judges the actual result.
  if (!in_time_range(utc)) return std::nullopt;
  return from_unix(utc);
}

// Login, server and balance are stored as given, whatever the connection count. Equity and the two
// margin fields are not set here and keep their initial values.
Mt5Status make_mt5_status(std::size_t connections, std::optional<std::int64_t> login,
                          std::optional<std::string> server, std::optional<double> balance) {
  Mt5Status s;
  s.connected = connections > 0;
  s.account = login;
  s.server = std::move(server);
  s.balance = balance;
  if (connections == 0) {
    s.message = "EA not connected";
  } else if (connections == 1) {
    s.message = "EA connected";
  } else {
    s.message = std::to_string(connections) + " EAs connected";
  }
  return s;
}

namespace {

template <class T>
nlohmann::json or_null(const std::optional<T>& v) {
  if (!v) return nullptr;
  return *v;
}

// Chosen over the template for doubles, since a plain function wins an equal match. JSON has no
// NaN or infinity, so these become null like a missing value.
nlohmann::json or_null(const std::optional<double>& v) {
  if (!v || !std::isfinite(*v)) return nullptr;
  return *v;
}

}  // namespace

// The JSON library finds this overload through the argument's namespace, so it has to stay in
// qz::core. Every key is written even without a value, so readers see null rather than a missing
// key.
void to_json(nlohmann::json& out, const Mt5Status& s) {
  out = nlohmann::json::object();
  out["connected"] = s.connected;
  out["account"] = or_null(s.account);
  out["server"] = or_null(s.server);
  out["balance"] = or_null(s.balance);
  out["equity"] = or_null(s.equity);
  out["margin"] = or_null(s.margin);
  out["margin_free"] = or_null(s.margin_free);
  out["message"] = s.message;
}

void to_json(nlohmann::json& out, const MT5AccountInfo& a) {
  // Wraps a plain double so that the non-finite rule of or_null applies here too.
  auto number = [](double v) { return or_null(std::optional<double>(v)); };
  out = nlohmann::json::object();
  // The keys are the same as in kAccountInfo; a rename has to be made in both places.
  out["login"] = a.login;
  out["server"] = a.server;
  out["balance"] = number(a.balance);
  out["equity"] = number(a.equity);
  out["margin"] = number(a.margin);
  out["margin_free"] = number(a.margin_free);
  out["margin_level"] = number(a.margin_level);
  out["profit"] = number(a.profit);
  out["currency"] = a.currency;
  out["leverage"] = a.leverage;
  out["name"] = a.name;
  out["company"] = a.company;
}

}  // namespace qz::core

#pragma once

// Which calendar events concern a symbol and when they happen: the rules of
// the news filter. Event times are the trade server's clock
// ("%Y.%m.%d %H:%M:%S"); subtracting the server's offset from GMT gives UTC.

#include "qz_core/mt5_records.hpp"
#include "qz_core/time.hpp"
#include "qz_engine/trading/interfaces.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qz::engine {

// Base and quote of a symbol of six or more characters (upper-cased: its
// first three characters and the next three); none for a shorter symbol,
// which then filters no currency.
struct SymbolCurrencies {
  std::string base;
  std::string quote;
  bool operator==(const SymbolCurrencies&) const = default;
};
std::optional<SymbolCurrencies> symbol_currencies(std::string_view symbol);

// "low" accepts every impact, "medium" medium and high, anything else
// (including "High") high only.
bool impact_accepted(std::string_view threshold, std::string_view impact);

// The first event that blocks a new trade: of the symbol's currencies, of an
// accepted impact, and at most buffer minutes away before or after now. An
// event whose time cannot be read is not ruled out by time; one whose UTC
// time is out of range (core::server_time_to_utc) is passed over.
struct NewsBlock {
  const qz::core::CalendarEvent* event = nullptr;
  std::optional<std::int64_t> minutes_away;  // none when the time did not read
};
std::optional<NewsBlock> find_news_block(std::span<const qz::core::CalendarEvent> events, std::string_view symbol,
                                         std::uint32_t buffer_minutes, std::string_view impact_threshold,
                                         std::int64_t gmt_offset, qz::core::Timestamp now);

// The high and medium impact events of the symbol's currencies with a
// readable time within range, in list order, timed from now.
std::vector<NewsEvent> news_events_for(std::span<const qz::core::CalendarEvent> events,
                                          std::string_view symbol, std::int64_t gmt_offset, qz::core::Timestamp now);

}  // namespace qz::engine

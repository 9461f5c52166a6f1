#pragma once

// The arithmetic of an order: the volume the broker accepts and the ticket
// the expert advisor's reply names.

#include "qz_core/error.hpp"
#include "qz_core/mt5_records.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace qz::bridge {

// Snapped to the symbol's volume step (halves away from zero) when the step
// is positive, clamped to the minimum and then the maximum (the maximum wins
// when they cross), and taken to two decimals.
double normalize_volume(double volume, const core::MT5SymbolInfo& info);

// A signed decimal integer: an optional '+' or '-', then digits only.
std::optional<std::int64_t> parse_ticket_text(std::string_view text);

// The order_id text when it reads as a ticket, else the ticket number. A
// reply with neither fails: a ticket of 0 would pass for a filled order.
core::Result<std::int64_t> order_ticket(const core::OrderResult& result);

}  // namespace qz::bridge

/*
 * Brings order volumes into the range and step that a symbol allows, and gets a signed 64-bit
 * ticket out of an order result, whose id may come as text.
 */
#include "qz_bridge/orders.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace qz::bridge {

// Rounds to the nearest step before clamping: with step 0.01, 0.126 is 12.6 steps, so 13, and
// gives 0.13. A step of zero or less skips that rounding.
double normalize_volume(double volume, const core::MT5SymbolInfo& info) {
  double v = volume;
  if (info.volume_step > 0.0) v = info.volume_step * std::round(v / info.volume_step);
  v = std::max(v, info.volume_min);
  v = std::min(v, info.volume_max);
  return std::round(v * 100.0) / 100.0;
}

std::optional<std::int64_t> parse_ticket_text(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  // Read the magnitude as unsigned so that the lowest value fits too.
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr std::uint64_t max_positive = static_cast<std::uint64_t>(INT64_MAX);
  if (negative) {
    if (magnitude > max_positive + 1) return std::nullopt;
    // The magnitude 9223372036854775808 has no positive int64 counterpart to negate, so the lowest
    // value is returned directly.
    return magnitude == max_positive + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > max_positive) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

core::Result<std::int64_t> order_ticket(const core::OrderResult& result) {
  if (result.order_id && !result.order_id->empty()) {
    if (auto t = parse_ticket_text(*result.order_id)) return *t;
  }
  // Reached when the id text is absent, empty or not a whole number.
  if (result.ticket) return *result.ticket;
  return std::unexpected(core::CoreError::mt5("order result without ticket"));
}

}  // namespace qz::bridge

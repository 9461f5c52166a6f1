/*
 * Answers two market questions from bridge data: how volatile a symbol is, and which calendar
 * events lie near. The volatility probe fetches candles, smooths their true range into an average
 * and grades it relative to the last close. The calendar command fetches a window of hours and
 * filters it here by impact and currency. Both turn a failed bridge request into error text.
 */
#include "kavrix_desktop/commands/trading.hpp"

#include "kavrix_desktop/commands/values.hpp"
#include "qz_bridge/server.hpp"
#include "qz_core/log.hpp"
#include "qz_core/math.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace kavrix::desktop {
namespace {

constexpr std::string_view kTarget = "kavrix_desktop::commands::trading";

// Folds A to Z by adding 32, so 'U' (85) becomes 'u' (117); other bytes must match exactly. Texts
// of different length are unequal.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

// Takes a fraction of the price, not a percentage, and both limits belong to the outer grades.
// With a close of 1.2, an atr of 0.0009 gives 0.00075, "high", and 0.00036 gives 0.0003, "normal".
std::string_view regime_for(double atr_pct) {
  if (atr_pct >= 0.0005) return "high";
  if (atr_pct <= 0.0002) return "low";
  return "normal";
}

}  // namespace

InvokeResult get_volatility_regime(qz::bridge::BridgeServer& bridge, const std::string& symbol,
                                   const std::optional<std::string>& timeframe,
                                   std::optional<std::uint32_t> period_arg) {
  const std::string tf = timeframe.value_or("1m");
  // Defaults to 14, and 0 or 1 is raised to 2, which also keeps the divisions by p away from zero.
  // The 30 bars added below give the smoothing room to settle: 14 asks for 44.
  const std::uint64_t period = std::max<std::uint64_t>(period_arg.value_or(14), 2);
  // Counted in 64 bits: a period near the top of the range asks for as many
  // bars as a request can name rather than wrapping to a handful.
  const auto wanted = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(period + 30, std::numeric_limits<std::uint32_t>::max()));
  auto candles = bridge.get_candles(symbol, tf, wanted);
  if (!candles) return std::unexpected("failed to fetch candles: " + candles.error().to_string());
  const std::uint64_t n = candles->size();
  // One candle more than the period is required, so 14 needs at least 15. This guards the seeding
  // loop below, which reads tr up to period - 1.
  if (n <= period) return std::unexpected(fmt::format("not enough candles: got {}, need ≥ {}", n, period + 1));

  const auto tr = qz::core::math::true_range(*candles);
  const auto p = static_cast<double>(period);
  double atr = 0.0;
  for (std::size_t i = 0; i < period; ++i) atr += tr[i];
  atr /= p;
  // Wilder's smoothing, seeded with the plain mean of the first period values: each step drops 1/p
  // of the average and adds 1/p of the new range. With p 14, atr 0.0010 and a range of 0.0024, the
  // result is 0.0011.
  for (std::size_t i = period; i < tr.size(); ++i) atr = atr - atr / p + tr[i] / p;

  const double close = candles->back().close;
  // A close of zero or less gives 0.0 instead of a division, which regime_for grades "low".
  const double atr_pct = close > 0.0 ? atr / close : 0.0;
  const std::string_view regime = regime_for(atr_pct);
  qz::core::log::info(kTarget, "vol regime probe",
                      {qz::core::log::field("symbol", symbol), qz::core::log::field("tf", tf),
                       qz::core::log::field("atr", fmt::format("{:.5f}", atr)),
                       qz::core::log::field("atr_pct", fmt::format("{:.5f}", atr_pct)),
                       qz::core::log::field("regime", regime)});
  return nlohmann::json{{"symbol", symbol}, {"timeframe", tf},   {"period", period},
                        {"atr", atr},       {"close", close},    {"atr_pct", atr_pct},
                        {"regime", regime}};
}

InvokeResult get_calendar_events(qz::bridge::BridgeServer& bridge, std::optional<std::uint32_t> hours_ahead,
                                 std::optional<std::uint32_t> hours_back, const std::optional<std::string>& impact,
                                 const std::optional<std::string>& currency) {
  // Looks 4 hours ahead and 1 back by default; the reply repeats the values used, so the caller
  // sees the window that applied.
  const std::uint32_t ahead = hours_ahead.value_or(4);
  const std::uint32_t back = hours_back.value_or(1);
  auto events = bridge.get_calendar_events(ahead, back);
  if (!events) return std::unexpected("Failed to get calendar events: " + events.error().to_string());
  nlohmann::json kept = nlohmann::json::array();
  for (const auto& e : *events) {
    // Impact must match exactly, while currency ignores ASCII case, so "usd" finds "USD". A filter
    // that was not given lets all events through.
    if (impact && e.impact != *impact) continue;
    if (currency && !equal_ignoring_ascii_case(e.currency, *currency)) continue;
    kept.push_back(nlohmann::json{{"time", e.time},
                                  {"currency", e.currency},
                                  {"impact", e.impact},
                                  {"name", e.name},
                                  {"actual", number_or_null(e.actual)},
                                  {"forecast", number_or_null(e.forecast)},
                                  {"previous", number_or_null(e.previous)}});
  }
  const std::size_t count = kept.size();
  return nlohmann::json{{"events", std::move(kept)}, {"count", count}, {"hours_ahead", ahead}, {"hours_back", back}};
}

}  // namespace kavrix::desktop

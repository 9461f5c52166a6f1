#pragma once

// What the RSI-wave setups share inside the library: bounded RSI lookups,
// the pivots counted from the end and the trade they build.

#include "qz_indicators/elliott_wave/rsi_wave_setups.hpp"
#include "qz_indicators/elliott_wave/setup_utils.hpp"
#include "qz_indicators/toolkit.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qz::indicators::rsi_wave {

// The RSI at the bar; none past the series (never a read beyond it).
inline std::optional<double> rsi_at(RsiSeries rsi, std::size_t bar) {
  if (bar >= rsi.size()) return std::nullopt;
  return rsi[bar];
}

// The RSI of the current bar; none without candles.
inline std::optional<double> rsi_now(RsiSeries rsi, std::size_t n) {
  if (n == 0) return std::nullopt;
  return rsi_at(rsi, n - 1);
}

// The pivot k places from the end (1 is the last); count must be >= k.
inline const ZigzagPivot& from_end(std::span<const ZigzagPivot> pivots, std::size_t k) {
  return pivots[pivots.size() - k];
}

// Bars from the pivot to the current bar, 0 when the pivot is not behind it.
inline std::size_t bars_since(std::size_t n, std::size_t bar) { return n > bar + 1 ? n - 1 - bar : 0; }

// The mean RSI of the last 60 bars when at least 31 of them have a value.
inline std::optional<double> h1_proxy_rsi(RsiSeries rsi, std::size_t n) {
  if (n < 60) return std::nullopt;
  const PresentSum s = sum_present_in_range(IndexRange{n - 60, n - 1}, rsi);
  if (s.count < 31) return std::nullopt;
  return s.sum / static_cast<double>(s.count);
}

struct TradeTerms {
  bool sell = false;
  double price = 0.0;
  double risk = 0.0;
  std::vector<double> ladder{};  // take_profit is its first rung
  double confidence = 0.0;
  char32_t tier = U'B';
  std::string reason{};
};

// A stop or target that the arithmetic made non-finite is left out: an
// order must never carry one.
inline core::TradeSignal setup_trade(HoldSetup setup, TradeTerms t) {
  const double stop = t.sell ? t.price + t.risk : t.price - t.risk;
  const double target = t.ladder.front();
  core::TradeSignal out{.action = t.sell ? core::SignalAction::Sell : core::SignalAction::Buy,
                        .price = t.price,
                        .reason = std::move(t.reason),
                        .stop_loss = std::isfinite(stop) ? std::optional(stop) : std::nullopt,
                        .take_profit = std::isfinite(target) ? std::optional(target) : std::nullopt,
                        .confidence = t.confidence,
                        .tp_ladder = std::move(t.ladder)};
  return std::move(out).with_setup(setup_code(setup)).with_tier(t.tier);
}

// The stop sits a buffer beyond the structure; a stop further away than
// cap x price refuses the trade. The risk is at least 0.2 % of price and one
// ATR (a NaN ATR is passed over).
struct StopRisk {
  double distance = 0.0;
  double risk = 0.0;
  bool beyond_cap = false;
};

inline StopRisk stop_risk(double price, double level, double cap, double atr) {
  const double distance = std::fabs(price - level);
  return {distance, std::max(std::max(distance, 0.002 * price), atr), distance > cap * price};
}

inline core::TradeSignal stop_cap_skip(HoldSetup setup, std::span<const core::Candle> candles, double distance,
                                       double cap) {
  return setup_hold(setup, candles, candles.size(),
                    fmt::format("{} skip: SL distance {:.2} exceeds {:.2}% of price cap", setup_code(setup),
                                num(distance), num(cap * 100)));
}

// The ladder of one, two and three risk units beyond the price.
inline std::vector<double> risk_ladder(bool sell, double price, double risk) {
  const double r = std::max(risk, kEps);
  const double d = sell ? -r : r;
  return {price + d, price + 2 * d, price + 3 * d};
}

}  // namespace qz::indicators::rsi_wave

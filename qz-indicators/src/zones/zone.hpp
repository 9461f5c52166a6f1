#pragma once

// What the zone strategies share: a zone, a candle's body and colour, and
// the test whether the close has come back to a zone.

#include "qz_core/candle.hpp"
#include "qz_indicators/toolkit.hpp"

#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <string_view>

namespace qz::indicators::zones {

enum class ZoneKind { Bullish, Bearish };

struct Zone {
  double low;
  double high;
  ZoneKind kind;
};

inline double body(const core::Candle& c) { return std::fabs(c.close - c.open); }
inline bool bearish(const core::Candle& c) { return c.close < c.open; }

inline bool contains(const Zone& z, double price) { return z.low <= price && price <= z.high; }

// The close's distance from the zone divided by the given reference price;
// a reference of 0 puts every close outside the zone infinitely far away.
inline double relative_distance(const Zone& z, double price, double reference) {
  if (contains(z, price)) return 0.0;
  if (reference == 0.0) return std::numeric_limits<double>::infinity();
  return (price < z.low ? z.low - price : price - z.high) / reference;
}

// Inside the zone always counts, whatever the tolerance.
inline bool within_tolerance(const Zone& z, double price, double reference, double tolerance) {
  return contains(z, price) || relative_distance(z, price, reference) <= tolerance;
}

inline std::string_view side(ZoneKind kind) { return kind == ZoneKind::Bullish ? "bullish" : "bearish"; }
inline std::string_view side(const Zone& z) { return side(z.kind); }

// The entry at a zone that the close came back to: buy at a bullish zone,
// sell at a bearish one, the stop one zone height beyond it, the level its
// midpoint.
inline TradeSignal entry_at(const Zone& z, std::span<const Candle> candles, std::string reason, double confidence) {
  const double height = z.high - z.low;
  const bool bullish = z.kind == ZoneKind::Bullish;
  TradeSignal t = trade(bullish ? SignalAction::Buy : SignalAction::Sell, candles, std::move(reason));
  t.stop_loss = bullish ? z.low - height : z.high + height;
  t.confidence = confidence;
  t.level = (z.low + z.high) / 2.0;
  return t;
}

}  // namespace qz::indicators::zones

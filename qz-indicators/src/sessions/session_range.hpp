#pragma once

// The highest high and lowest low of a block of candles, the price range
// every session strategy trades against. Callers refuse empty blocks before
// asking: an empty one would give -inf and +inf.

#include "qz_core/candle.hpp"
#include "qz_core/signal.hpp"

#include <algorithm>
#include <limits>
#include <span>

namespace qz::indicators::sessions {

struct SessionRange {
  double high = -std::numeric_limits<double>::infinity();
  double low = std::numeric_limits<double>::infinity();
};

inline SessionRange range_of(std::span<const core::Candle> bars) {
  SessionRange r;
  for (const core::Candle& c : bars) {
    r.high = std::max(r.high, c.high);
    r.low = std::min(r.low, c.low);
  }
  return r;
}

// A break of the range: stopped at its far edge, aiming one range beyond the
// edge it broke, which is the trade's level.
inline void aim_breakout(core::TradeSignal& t, const SessionRange& r, double confidence) {
  const double width = r.high - r.low;
  const bool up = t.action == core::SignalAction::Buy;
  t.stop_loss = up ? r.low : r.high;
  t.take_profit = up ? r.high + width : r.low - width;
  t.level = up ? r.high : r.low;
  t.confidence = confidence;
}

}  // namespace qz::indicators::sessions

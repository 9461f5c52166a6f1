#pragma once

// Trading a break of a session range. Callers refuse empty blocks before
// taking their range: an empty one would give -inf and +inf.

#include "candle_range.hpp"
#include "qz_core/signal.hpp"

namespace qz::indicators::sessions {

// A break of the range: stopped at its far edge, aiming one range beyond the
// edge it broke, which is the trade's level.
inline void aim_breakout(core::TradeSignal& t, const CandleRange& r, double confidence) {
  const double width = r.high - r.low;
  const bool up = t.action == core::SignalAction::Buy;
  t.stop_loss = up ? r.low : r.high;
  t.take_profit = up ? r.high + width : r.low - width;
  t.level = up ? r.high : r.low;
  t.confidence = confidence;
}

}  // namespace qz::indicators::sessions

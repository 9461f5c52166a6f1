#pragma once

// The entry gates the bot cycle consults before it opens a position. Each
// looks only at what it is given and answers passed, or blocked with the
// reason; a gate that lacks its data passes. Pure: any thread may call them.

#include "qz_core/candle.hpp"
#include "qz_core/signal.hpp"
#include "qz_engine/trading/regime.hpp"

#include <optional>
#include <span>
#include <string>

namespace qz::engine {

struct GateResult {
  bool passed = true;
  std::optional<std::string> reason{};  // present exactly when blocked
  TrendDirection trend = TrendDirection::Flat;  // set by htf_trend_gate only

  bool operator==(const GateResult&) const = default;
};

// Order-flow toxicity: blocks when the VPIN of the newest 50-candle window
// (ending one candle before the newest) is above the 75th percentile of the
// last 200 windows. Needs 250 candles; fewer pass.
GateResult vpin_gate(std::span<const core::Candle> candles);

// Cost: blocks when the spread is more than a fifth of the take-profit
// distance. A take profit of 0 or less passes.
GateResult spread_gate(double spread_pips, double tp_pips);

// Dead market: blocks when the newest 14-bar ATR is below the eleventh
// smallest of the last 100. Fewer than 114 candles pass.
GateResult atr_activity_gate(std::span<const core::Candle> candles);

// Higher-timeframe trend: the H1 close against its 50-bar EMA, with the
// 14-bar ATR as the flat band. Up passes only buys, down only sells.
// Fewer than 50 candles pass with trend flat.
GateResult htf_trend_gate(std::span<const core::Candle> h1_candles, core::SignalAction action);

// Thin volume: blocks when the newest volume is below a fifth of the mean of
// the last 20. Passes with fewer than 20 volumes.
GateResult volume_gate(std::span<const core::Candle> candles);

}  // namespace qz::engine

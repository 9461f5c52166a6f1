#pragma once

// What the wave setups ask of the newest bars before they enter: a reversal
// candle or pattern, a sweep of a level with a close back across it, and
// the verdict of the tick-volume delta. Every function looks at candles[0 ..
// n] only; candles[n - 1] is the newest bar. `bearish` false asks for the
// bullish side (a buy), true for the bearish side (a sell).

#include "qz_core/candle.hpp"
#include "qz_core/signal.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qz::indicators {

// The first pattern the newest bar shows for the side: "bullish engulfing",
// "bullish pin bar", "bullish liquidity sweep", "double/triple bottom" (or
// their bearish forms, "double/triple top"); none when n < 2.
std::optional<std::string> candle_trigger(std::span<const core::Candle> candles, std::size_t n, bool bearish);

// The liquidity-sweep strategy's test (lookback 20, wick 0.4) of the first n
// candles gives a buy or a sell; false below 22 candles.
bool has_liquidity_sweep(std::span<const core::Candle> candles, std::size_t n);

// At least two of the last min(15, n) bars sit within 0.2 % of the window's
// lowest low (bottom) or highest high; false below 5 bars.
bool double_triple_extreme(std::span<const core::Candle> candles, std::size_t n, bool bottom);

// A bar of the last five that went beyond the level, the newest closing back.
struct LevelSweep {
  double level = 0.0;
  double sweep_extreme = 0.0;  // the sweep bar's high (bearish) or low (bullish)
  std::size_t sweep_index = 0;
  std::size_t recovery_index = 0;  // always n - 1
  double sweep_depth = 0.0;        // how far beyond the level, positive
  bool operator==(const LevelSweep&) const = default;
};

// The deepest pierce of the level among bars max(0, n - 5) .. n - 1 (the
// earlier bar on a tie), when the newest close is back on the trade's side
// of it (strictly).
std::optional<LevelSweep> level_sweep(std::span<const core::Candle> candles, std::size_t n, bool bearish,
                                      double level);

enum class Absorption : std::uint8_t { Bearish, Bullish };

// One bar of the tick-volume delta series.
struct DeltaPoint {
  double normalized = 0.0;  // the bar's delta over the average tick volume
  double raw_delta = 0.0;
  double ema_volume = 0.0;
  std::optional<Absorption> absorption{};
  bool operator==(const DeltaPoint&) const = default;
};

// {"normalized", "raw_delta", "ema_volume", "absorption": "bearish",
// "bullish" or null}.
nlohmann::json to_json(const DeltaPoint& point);

// The delta series (one optional entry per bar; absent when the analysis
// measured none) with its switch "require_delta_gate".
struct DeltaSeries {
  std::optional<std::span<const std::optional<DeltaPoint>>> points{};
  bool require_delta_gate = true;
};

struct DeltaVerdict {
  std::string text{};  // "delta-pass", "absorption", "delta+absorption" or empty
  double bonus = 0.0;  // 0.04, 0.03, 0.07 or 0
  bool operator==(const DeltaVerdict&) const = default;
};

// A strong delta (beyond 0.5 the trade's way) and absorption on the trade's
// side at the bar; the empty verdict when the switch is off or the bar has
// no entry.
DeltaVerdict delta_gate(const DeltaSeries& series, std::size_t bar, bool bearish);

// ", sweep@" and the price to two decimals when present, else the fallback.
std::string sweep_suffix(bool present, double price, std::string_view fallback);

// The hold of setup S22: the newest close (0 for no candles), confidence 0.4.
core::TradeSignal s22_hold_signal(std::span<const core::Candle> candles, std::size_t n, std::string reason);

}  // namespace qz::indicators

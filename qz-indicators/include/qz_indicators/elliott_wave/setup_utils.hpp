#pragma once

// Small pieces the Elliott setups share: the hold a setup declines with, RSI
// window sums, the Fibonacci-pocket test, the 1.618 leg extension and the
// search for a valid impulse. is_diagonal_shape is with the counter.

#include "qz_indicators/elliott_wave/records.hpp"

#include "qz_core/candle.hpp"
#include "qz_core/signal.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace qz::indicators {

// A hold with the setup's code: the newest close (0 for no candles),
// confidence 0.4, no stop, targets, level or tier.
core::TradeSignal hold_signal(std::string_view code, std::span<const core::Candle> candles, std::size_t n,
                              std::string reason);

// The setups that decline through setup_hold.
enum class HoldSetup : std::uint8_t { S9, S11, S12, S15, S17 };

// "S9", "S11", "S12", "S15", "S17".
std::string_view setup_code(HoldSetup setup);

core::TradeSignal setup_hold(HoldSetup setup, std::span<const core::Candle> candles, std::size_t n,
                             std::string reason);

// An inclusive bar range; an exhausted one, or one with start > end, holds
// no index.
struct IndexRange {
  std::size_t start = 0;
  std::size_t end = 0;
  bool exhausted = false;
};

struct PresentSum {
  std::size_t count = 0;
  double sum = 0.0;
  bool operator==(const PresentSum&) const = default;
};

// The present values of the series at the range's indices (those beyond the
// series skipped): how many and their sum.
PresentSum sum_present_in_range(IndexRange range, std::span<const std::optional<double>> series);

// Whether a level with a ratio within [lo - 0.01, hi + 0.01] lies within tol
// of the price. The levels are consumed up to and including the first match,
// so a caller can go on from there; without a match none are left.
bool level_in_pocket(std::span<const WaveFibLevel>& levels, double lo, double hi, double price, double tol);

// from +/- 1.618 x the first leg (W0 -> W1), or the third (W2 -> W3).
double leg_extension_up(std::span<const WavePivot, 6> pivots, bool third_leg, double from);
double leg_extension_down(std::span<const WavePivot, 6> pivots, bool third_leg, double from);

struct ValidImpulse {
  ImpulseValidation impulse{};
  double completion_pct = 0.0;
  ElliottLabel current_wave = ElliottLabel::W0;
};

// count_impulse's impulse when it finds a valid one; none below 8 candles.
std::optional<ValidImpulse> count_valid_impulse(std::span<const core::Candle> candles, std::size_t n,
                                                std::size_t lookback_pivots, double threshold);

}  // namespace qz::indicators

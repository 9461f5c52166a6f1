/*
 * Reads entry confirmations from the newest candles and from the delta series. candle_trigger
 * tries its patterns in a fixed order and names the first that fits, while level_sweep and
 * delta_gate answer separate questions about a given price level and bar. In each, n is the count
 * of candles to consider, so the evaluated candle is n - 1, except in delta_gate, which takes the
 * bar index itself.
 */
#include "qz_indicators/elliott_wave/triggers.hpp"

#include "qz_indicators/elliott_wave/setup_utils.hpp"
#include "qz_indicators/structure.hpp"
#include "qz_indicators/toolkit.hpp"

#include <algorithm>
#include <cmath>

namespace qz::indicators {

namespace {

// The two sides differ at the edges: a bullish hit needs a strictly falling previous candle, while
// a bearish one accepts a previous candle that closed at its open.
std::optional<std::string> engulfing(const core::Candle& p, const core::Candle& c, bool bearish) {
  if (!bearish && p.close < p.open && c.open < p.close && c.close > p.open && c.close >= c.open) {
    return "bullish engulfing";
  }
  if (bearish && p.close >= p.open && c.close < p.open && c.close < c.open && c.open > p.close) {
    return "bearish engulfing";
  }
  return std::nullopt;
}

std::optional<std::string> pin_bar(const core::Candle& c, bool bearish) {
  const double range = c.high - c.low;
  // The range test comes first so that a flat candle never reaches the division.
  if (!(range > kEps) || std::fabs(c.close - c.open) / range > 0.33) return std::nullopt;
  // Low 100, high 110, open 108 and close 109 give a body of 0.1 and a lower wick of 0.8 of the
  // range, a bullish pin bar.
  if (!bearish && (std::min(c.open, c.close) - c.low) / range >= 0.66) return "bullish pin bar";
  if (bearish && (c.high - std::max(c.open, c.close)) / range >= 0.66) return "bearish pin bar";
  return std::nullopt;
}

}  // namespace

bool has_liquidity_sweep(std::span<const core::Candle> candles, std::size_t n) {
  n = std::min(n, candles.size());
  if (n < 22) return false;
  // Only the first n candles are passed, so later ones can't affect the result.
  const auto result = evaluate_liquidity_sweep(candles.first(n), 20, 0.4);
  return result && result->action != core::SignalAction::Hold;
}

bool double_triple_extreme(std::span<const core::Candle> candles, std::size_t n, bool bottom) {
  n = std::min(n, candles.size());
  if (n < 5) return false;
  const auto window = candles.subspan(n - std::min<std::size_t>(15, n), std::min<std::size_t>(15, n));
  const auto value = [bottom](const core::Candle& c) { return bottom ? c.low : c.high; };
  double x = value(window.front());
  for (const auto& c : window) x = bottom ? std::min(x, value(c)) : std::max(x, value(c));
  if (std::fabs(x) < kEps) return false;
  // The extreme candle matches itself, so one more within 0.2% is enough. With a lowest low of
  // 100, a low of 100.15 counts and 100.3 doesn't.
  const auto near = std::count_if(window.begin(), window.end(),
                                  [&](const core::Candle& c) { return std::fabs((value(c) - x) / x) <= 0.002; });
  return near >= 2;
}

// The order sets priority: a candle that both engulfs and forms a pin bar is reported as
// engulfing. The liquidity and double/triple checks run only when neither candle shape fits.
std::optional<std::string> candle_trigger(std::span<const core::Candle> candles, std::size_t n, bool bearish) {
  n = std::min(n, candles.size());
  if (n < 2) return std::nullopt;
  const core::Candle& p = candles[n - 2];
  const core::Candle& c = candles[n - 1];
  if (auto hit = engulfing(p, c, bearish)) return hit;
  if (auto hit = pin_bar(c, bearish)) return hit;
  if (has_liquidity_sweep(candles, n)) return bearish ? "bearish liquidity sweep" : "bullish liquidity sweep";
  if (double_triple_extreme(candles, n, !bearish)) return bearish ? "double/triple top" : "double/triple bottom";
  return std::nullopt;
}

std::optional<LevelSweep> level_sweep(std::span<const core::Candle> candles, std::size_t n, bool bearish,
                                      double level) {
  n = std::min(n, candles.size());
  if (n < 2) return std::nullopt;
  const double last = candles[n - 1].close;
  // The last close must be back on the near side of the level; a close exactly on it is no sweep.
  if (bearish ? !(last < level) : !(last > level)) return std::nullopt;
  std::optional<LevelSweep> best;
  // Looks at the last five candles, or fewer if n is smaller, which also keeps the unsigned start
  // from wrapping.
  for (std::size_t i = n - std::min<std::size_t>(5, n); i < n; ++i) {
    const double extreme = bearish ? candles[i].high : candles[i].low;
    const double depth = bearish ? extreme - level : level - extreme;
    if (!(depth > 0.0)) continue;
    // Keeps the deepest excursion, and the older one on a tie. For a bearish level of 100, highs
    // of 100.4, 101 and 100.2 select 101 with depth 1.
    if (!best || depth > best->sweep_depth) best = LevelSweep{level, extreme, i, n - 1, depth};
  }
  return best;
}

nlohmann::json to_json(const DeltaPoint& point) {
  nlohmann::json absorption = nullptr;
  if (point.absorption) absorption = *point.absorption == Absorption::Bullish ? "bullish" : "bearish";
  return {{"normalized", number(point.normalized)},
          {"raw_delta", number(point.raw_delta)},
          {"ema_volume", number(point.ema_volume)},
          {"absorption", std::move(absorption)}};
}

DeltaVerdict delta_gate(const DeltaSeries& series, std::size_t bar, bool bearish) {
  // A disabled gate, absent points or a bar out of range all give the default verdict, so delta
  // can add confidence but never blocks here.
  if (!series.require_delta_gate || !series.points || bar >= series.points->size()) return {};
  const auto& entry = (*series.points)[bar];
  if (!entry) return {};
  const bool strong = bearish ? entry->normalized < -0.5 : entry->normalized > 0.5;
  // An entry without absorption compares unequal to either side, so it can't be aligned.
  const bool aligned = entry->absorption == (bearish ? Absorption::Bearish : Absorption::Bullish);
  // Both together must be tested first, or the single cases would hide the higher bonus.
  if (strong && aligned) return {"delta+absorption", 0.07};
  if (strong) return {"delta-pass", 0.04};
  if (aligned) return {"absorption", 0.03};
  return {};
}

std::string sweep_suffix(bool present, double price, std::string_view fallback) {
  return present ? fmt::format(", sweep@{:.2}", num(price)) : std::string(fallback);
}

core::TradeSignal s22_hold_signal(std::span<const core::Candle> candles, std::size_t n, std::string reason) {
  return hold_signal("S22", candles, n, std::move(reason));
}

}  // namespace qz::indicators

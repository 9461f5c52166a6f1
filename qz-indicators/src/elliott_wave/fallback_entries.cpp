/*
 * Supplies an entry from the last few zigzag pivots when the wave setups gave no answer. A bounce
 * off a Fibonacci level of the latest leg is tried first, then a breakout through the newest swing
 * high or low. If neither fits, or there are too few pivots, the result is a Hold that reports the
 * pivot count, so the caller gets a signal in each case.
 */
#include "qz_indicators/elliott_wave/fallback_entries.hpp"

#include "qz_indicators/elliott_wave/fib_rules.hpp"
#include "qz_indicators/elliott_wave/triggers.hpp"
#include "qz_indicators/toolkit.hpp"

#include <fmt/format.h>

#include <cmath>
#include <optional>

namespace qz::indicators {

namespace {

core::TradeSignal monitoring(double close, std::size_t m) {
  return core::TradeSignal{.action = core::SignalAction::Hold,
                           .price = close,
                           .reason = fmt::format("Monitoring: {} pivots detected. Waiting for entry setup.", m),
                           .confidence = 0.4};
}

std::optional<core::TradeSignal> fib_bounce(const FallbackInputs& in, double close) {
  // Needs at least two pivots, or the index would wrap; fallback_entry calls this with three or
  // more.
  const ZigzagPivot& p = in.pivots[in.pivots.size() - 2];
  const ZigzagPivot& q = in.pivots.back();
  const double range = std::fabs(q.price - p.price);
  if (range < kEps || p.is_high == q.is_high) return std::nullopt;
  // Trades in the direction of the last leg: a leg ending in a high is bought on its pullback, one
  // ending in a low is sold.
  const bool sell = !q.is_high;
  // The wider of the two buffers wins. The inner floors turn a negative setting into 0, which
  // leaves only an exact touch of the level.
  const double tol = std::max(std::max(in.fib_buffer_atr_k * in.atr, 0.0),
                              std::max(std::fabs(close) * in.fib_buffer_static_pct, 0.0));
  const WaveFibLevel* match = nullptr;
  double confidence = 0.0;
  const auto levels = fib_retracements(p.price, q.price);
  for (const auto& level : levels) {
    const bool at_618 = std::fabs(level.ratio - 0.618) < 0.001, at_707 = std::fabs(level.ratio - 0.707) < 0.001,
               at_786 = std::fabs(level.ratio - 0.786) < 0.001;
    // Written as a negated <= so that a NaN distance or tolerance counts as no match.
    if (!(at_618 || at_707 || at_786) || !(std::fabs(close - level.price) <= tol)) continue;
    match = &level;
    confidence = at_786 ? 0.72 : at_707 ? 0.70 : 0.62;
    // The first matching level in list order is kept, even if a later one lies closer to the
    // price.
    break;
  }
  if (match == nullptr) return std::nullopt;
  const std::size_t n = in.candles.size();
  // Looked up even when confirmation is optional, because its text is added to the reason.
  const auto trigger = candle_trigger(in.candles, n, sell);
  if (in.require_candle_confirmation && !trigger) return std::nullopt;
  // For a leg from 100 up to 110 bought at 104 with ext 1.618, the stop is 99, the target 110 +
  // 0.618 * 10 = 116.18, and the first ladder step 104 + 5 = 109, as far from entry as the stop.
  const double stop = sell ? p.price + 0.1 * range : p.price - 0.1 * range;
  const double target = sell ? q.price - (in.ext - 1.0) * range : q.price + (in.ext - 1.0) * range;
  const double first = sell ? close - std::fabs(close - stop) : close + std::fabs(close - stop);
  return core::TradeSignal{.action = sell ? core::SignalAction::Sell : core::SignalAction::Buy,
                           .price = close,
                           .reason = fmt::format("Fib {} bounce {}, TP at {:.0}% ext{} [Tier {}]", match->label,
                                                 sell ? "sell" : "buy", num(in.ext * 100.0),
                                                 trigger ? ", " + *trigger : std::string(), "C"),
                           .stop_loss = stop,
                           .take_profit = target,
                           .confidence = confidence,
                           .level = close,
                           .tp_ladder = std::vector<double>{first, target}}
      .with_setup("S7")
      .with_tier(U'C');
}

// The position of the newest pivot of the kind before position `end`.
std::optional<std::size_t> newest_of_kind(std::span<const ZigzagPivot> pivots, std::size_t end, bool high) {
  // The end position is excluded, and testing before the decrement lets the unsigned index reach 0
  // without wrapping.
  for (std::size_t k = end; k-- > 0;) {
    if (pivots[k].is_high == high) return k;
  }
  return std::nullopt;
}

std::optional<core::TradeSignal> swing_breakout(const FallbackInputs& in, double close) {
  const auto h1 = newest_of_kind(in.pivots, in.pivots.size(), true);
  const auto l1 = newest_of_kind(in.pivots, in.pivots.size(), false);
  if (!h1 || !l1) return std::nullopt;
  const double hi1 = in.pivots[*h1].price, lo1 = in.pivots[*l1].price;
  // Also rejects a newest high that lies below the newest low, where the difference is negative.
  if (hi1 - lo1 < kEps) return std::nullopt;
  // Searching from each newest pivot gives the previous one of its kind. For low, high, low, high
  // the highs are at 3 and 1, the lows at 2 and 0.
  const auto h2 = newest_of_kind(in.pivots, *h1, true);
  const auto l2 = newest_of_kind(in.pivots, *l1, false);
  if (!h2 || !l2) return std::nullopt;
  const double hi2 = in.pivots[*h2].price, lo2 = in.pivots[*l2].price;
  const double open = in.candles.back().open;
  // Both swings must be rising, and the last candle must open below the high and close above it,
  // so a gap over the level does not count. With a high of 110 and a low of 104 the target is 110
  // + 1.618 * 6 = 119.708.
  if (hi1 > hi2 && lo1 > lo2 && open < hi1 && hi1 < close) {
    return core::TradeSignal{.action = core::SignalAction::Buy,
                             .price = close,
                             .reason = fmt::format("Swing breakout buy: close above {:.2}", num(hi1)),
                             .stop_loss = lo1,
                             .take_profit = hi1 + 1.618 * (hi1 - lo1),
                             .confidence = 0.55,
                             .level = hi1};
  }
  if (hi1 < hi2 && lo1 < lo2 && open > lo1 && lo1 > close) {
    return core::TradeSignal{.action = core::SignalAction::Sell,
                             .price = close,
                             .reason = fmt::format("Swing breakout sell: close below {:.2}", num(lo1)),
                             .stop_loss = hi1,
                             .take_profit = lo1 - 1.618 * (hi1 - lo1),
                             .confidence = 0.55,
                             .level = lo1};
  }
  return std::nullopt;
}

}  // namespace

// The candles must not be empty, since the last one is read before any check.
core::TradeSignal fallback_entry(const FallbackInputs& in) {
  const double close = in.candles.back().close;
  const std::size_t m = in.pivots.size();
  if (m <= 2) return monitoring(close, m);
  if (auto bounce = fib_bounce(in, close)) return *bounce;
  // A breakout compares two highs and two lows, which takes four pivots.
  if (m == 3) return monitoring(close, m);
  if (auto breakout = swing_breakout(in, close)) return *breakout;
  return monitoring(close, m);
}

}  // namespace qz::indicators

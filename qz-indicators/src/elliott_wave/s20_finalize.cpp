/*
 * Turns the facts collected by an entry rule into a finished trade, or into a hold when the setup
 * is too weak or its stop too far away. s20_finalize first grades the confirmations, then derives
 * the stop from an anchor price, and last builds the targets, either from the rule's levels or
 * from multiples of the risk.
 */
#include "qz_indicators/elliott_wave/s20_entries.hpp"

#include "qz_indicators/elliott_wave/setup_utils.hpp"
#include "qz_indicators/toolkit.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qz::indicators {

namespace {

std::optional<double> finite(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// The given levels from the first one beyond the price on, keeping those
// beyond it; empty when none is.
std::vector<double> levels_beyond(const TpLevels& levels, double price, bool buy) {
  // NaN levels fail both comparisons and drop out. A buy at 100 with levels 99, 102 and 105 keeps
  // 102 and 105, in the given order.
  std::vector<double> out;
  for (double level : levels) {
    if (buy ? level > price : level < price) out.push_back(level);
  }
  return out;
}

}  // namespace

core::TradeSignal s20_skip_signal(std::span<const core::Candle> candles, std::size_t n, std::string reason) {
  return hold_signal("S20", candles, n, std::move(reason));
}

core::TradeSignal s20_finalize(std::span<const core::Candle> candles, std::size_t n, const S20Entry& entry,
                               double price, double atr, double static_pct) {
  n = std::min(n, candles.size());
  const unsigned c = entry.confirmations;
  if (c <= 1)
    return s20_skip_signal(candles, n, fmt::format("S20 skip: tier C ({}/4 confirmations) — need 2+ for B", c));

  const bool buy = entry.side == S20Side::Buy;
  double anchor = 0.0;
  // A sweep extreme takes precedence, and the anchor bar is then neither read nor checked against
  // n.
  if (entry.sweep_extreme) {
    anchor = *entry.sweep_extreme;
  } else if (entry.anchor_bar >= n) {
    return s20_skip_signal(candles, n, fmt::format("S20 skip: SL anchor index {} out of bounds", entry.anchor_bar));
  } else {
    const core::Candle& bar = candles[entry.anchor_bar];
    anchor = buy ? bar.low : bar.high;
  }

  // max as fmax: a NaN operand gives way to the number beside it.
  const double buffer = std::fmax(atr * 0.3, price * static_pct);
  const double raw_stop = buy ? anchor - buffer : anchor + buffer;
  const double distance = std::fabs(price - raw_stop);
  // The cap applies to the raw distance, before the floors below widen it. A buy at 100 with
  // anchor 99.7, ATR 0.2 and static_pct 0.0005 has buffer 0.06, stop 99.64 and distance 0.36,
  // under the cap of 0.5.
  if (distance > price * 0.005) {
    return s20_skip_signal(
        candles, n, fmt::format("S20 skip: SL distance {:.2} exceeds {:.2}% of price cap", num(distance), num(0.5)));
  }

  // The risk is at least 0.2 % of the price and at least one ATR. It is unsigned, so the final
  // stop lies below a buy and above a sell whichever side the raw stop fell on.
  const double risk = std::fmax(std::fmax(distance, price * 0.002), atr);
  const double base = c == 2 ? 0.7 : 0.8;
  std::vector<double> ladder;
  if (entry.levels) ladder = levels_beyond(*entry.levels, price, buy);
  // No level beyond the price leaves the ladder empty; targets at one, two and three times the
  // risk then keep front() valid below.
  if (ladder.empty()) {
    const double r = std::fmax(risk, kEps);
    const double sign = buy ? 1.0 : -1.0;
    ladder = {price + sign * r, price + sign * 2.0 * r, price + sign * 3.0 * r};
  }
  // Members are initialised in written order, so ladder.front() is read before the ladder is moved
  // away.
  return core::TradeSignal{.action = buy ? core::SignalAction::Buy : core::SignalAction::Sell,
                           .price = price,
                           .reason = entry.reason,
                           .stop_loss = finite(buy ? price - risk : price + risk),
                           .take_profit = finite(ladder.front()),
                           .confidence = std::min(entry.delta_bonus + base, 0.95),
                           .setup = "S20",
                           .tier = c == 2 ? "B" : "A",
                           .tp_ladder = std::move(ladder)};
}

}  // namespace qz::indicators

// S11: the last swing made a new extreme (c beyond a) that RSI did not
// confirm; it enters against the swing once RSI and price turn.

#include "elliott_wave/rsi_wave_common.hpp"

#include <fmt/format.h>

namespace qz::indicators {

using namespace rsi_wave;

namespace {

// Compares the last two pivots of the same kind, a and c, and returns a trade against a new price
// extreme that RSI did not follow. The pivots must alternate, RSI at c must lie in a fixed band,
// and RSI and price must both have turned away from c by the newest bar. Confirmations then set
// the tier and the confidence, and the stop goes beyond the bar of c. A failed check returns a
// hold with its reason, while absent data returns nothing.
core::TradeSignal skip(std::span<const core::Candle> candles, std::string reason) {
  return setup_hold(HoldSetup::S11, candles, candles.size(), std::move(reason));
}

}  // namespace

std::optional<core::TradeSignal> s11_divergence_entry(const RsiWaveInputs& in) {
  if (!in.rsi) return std::nullopt;
  const RsiSeries rsi = *in.rsi;
  const auto candles = in.candles;
  const std::size_t n = candles.size();
  const auto pivots = in.pivots;
  if (pivots.size() < 3) {
    return skip(candles, fmt::format("S11 skip: only {} price pivots — need ≥3", pivots.size()));
  }
  const ZigzagPivot& a = from_end(pivots, 3);
  const ZigzagPivot& b = from_end(pivots, 2);
  const ZigzagPivot& c = from_end(pivots, 1);
  const auto rsi_a = rsi_at(rsi, a.index), rsi_c = rsi_at(rsi, c.index);
  // The RSI at b is only checked for presence; the divergence itself compares a with c.
  if (!rsi_a || !rsi_at(rsi, b.index) || !rsi_c) return std::nullopt;

  if (const std::size_t age = bars_since(n, c.index); age > 150) {
    return skip(candles, fmt::format("S11 skip: last pivot {} bars old (> {})", age, 150));
  }
  if (a.is_high != c.is_high || b.is_high == a.is_high) {
    return skip(candles, "S11 skip: malformed pivot sequence (polarity)");
  }
  // A higher high is sold, a lower low bought.
  const bool sell = c.is_high;
  const auto dir = direction_text(sell ? WaveDirection::Bearish : WaveDirection::Bullish);
  // The two-point margin keeps near-equal readings out. With a at 2000 and RSI 74, a high c at
  // 2005 diverges at RSI 71 but not at RSI 73.
  const bool divergence =
      sell ? c.price > a.price && *rsi_c < *rsi_a - 2 : c.price < a.price && *rsi_c > *rsi_a + 2;
  if (!divergence) {
    return skip(candles, fmt::format("S11 skip: no divergence — a.price {:.2}/rsi {:.1}, c.price {:.2}/rsi {:.1}",
                                     num(a.price), num(*rsi_a), num(c.price), num(*rsi_c)));
  }
  // The bands mirror each other about 50. They are closed at the far end too, so a sell with RSI
  // above 80 at c is refused.
  const double zone_low = sell ? 65.0 : 20.0, zone_high = sell ? 80.0 : 35.0;
  if (!(*rsi_c >= zone_low && *rsi_c <= zone_high)) {
    return skip(candles, fmt::format("S11 skip: c.rsi {:.1} outside {} band [{:.0}, {:.0}]", num(*rsi_c), dir,
                                     num(zone_low), num(zone_high)));
  }
  const double prior_leg = std::fabs(b.price - a.price);
  // The swing from a to b must span at least one ATR, or kEps when the ATR is smaller than that.
  if (prior_leg < std::max(in.atr, kEps)) {
    return skip(candles,
                fmt::format("S11 skip: prior leg only {:.2} pts (< 1 ATR = {:.2})", num(prior_leg), num(in.atr)));
  }

  const auto now = rsi_now(rsi, n);
  if (!now) return std::nullopt;
  // The sign is chosen so that a move away from the extreme counts positive on both sides: for a
  // sell, 71 at c and 68 now give a kick of 3.
  const double kick = sell ? *rsi_c - *now : *now - *rsi_c;
  if (kick < 2) {
    return skip(candles, fmt::format("S11 skip: RSI {:.1} hasn't kicked away from c.rsi {:.1} (kick {:.1} < {:.1})",
                                     num(*now), num(*rsi_c), num(kick), num(2.0)));
  }
  // A current RSI exists only when there is at least one candle, so n - 1 is a valid index here.
  const double price = candles[n - 1].close;
  if (sell ? !(price < c.price) : !(price > c.price)) {
    return skip(candles, fmt::format("S11 skip: current price {:.2} hasn't crossed c.price {:.2} ({})", num(price),
                                     num(c.price), dir));
  }

  const bool trigger = candle_trigger(candles, n, sell).has_value();
  if (in.require_candle_confirmation && !trigger) return skip(candles, "S11 skip: no candle trigger on latest close");
  const double bonus = delta_gate(in.delta, n - 1, sell).bonus;
  const bool extreme = sell ? *rsi_c >= 75 : *rsi_c <= 25;
  // A gap of five RSI points between a and c earns a vote, a stricter test than the two points
  // that the divergence needs. Two votes give tier B and three or more tier A.
  const int confirmations =
      int{extreme} + int{std::fabs(*rsi_c - *rsi_a) >= 5} + int{trigger} + int{bonus > 0};
  if (confirmations < 2) {
    return skip(candles, fmt::format("S11 skip: tier C ({}/4 confirmations) — need 2+ for B", confirmations));
  }

  // A pivot index past the candles must leave before the stop reads the bar at c.
  if (c.index >= n) return std::nullopt;
  // The buffer is the larger of 0.4 ATR and a share of the price, so the stop keeps some room even
  // when the ATR is small.
  const double buffer = std::max(0.4 * in.atr, in.fib_buffer_static_pct * price);
  const double level = sell ? candles[c.index].high + buffer : candles[c.index].low - buffer;
  const StopRisk sr = stop_risk(price, level, 0.006, in.atr);
  if (sr.beyond_cap) return stop_cap_skip(HoldSetup::S11, candles, sr.distance, 0.006);
  return setup_trade(HoldSetup::S11,
                     TradeTerms{.sell = sell,
                                .price = price,
                                .risk = sr.risk,
                                .ladder = risk_ladder(sell, price, sr.risk),
                                .confidence = std::min(bonus + (confirmations == 2 ? 0.7 : 0.8), 0.95),
                                .tier = confirmations == 2 ? U'B' : U'A',
                                .reason = fmt::format("S11 {} divergence: a.price {:.2}/rsi {:.1} vs c.price {:.2}/rsi "
                                                      "{:.1}, kick {:.1} → now {:.1}",
                                                      sell ? "bearish" : "bullish", num(a.price), num(*rsi_a),
                                                      num(c.price), num(*rsi_c), num(kick), num(*now))});
}

}  // namespace qz::indicators

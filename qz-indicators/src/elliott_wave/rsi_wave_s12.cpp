// S12: the last four pivots read as W0 .. W3 with wave 3 extended at an RSI
// extreme; it enters against the impulse once price and RSI roll over.

#include "elliott_wave/rsi_wave_common.hpp"

#include <fmt/format.h>

namespace qz::indicators {

using namespace rsi_wave;

namespace {

// Reads the last four pivots as an impulse and, when its third wave is stretched and RSI at its
// end is extreme, returns a trade against it. Checks run from the pivots through price and RSI to
// a count of confirmations, and the first that fails ends the evaluation with a hold that carries
// its reason. An empty result means instead that data the setup needs was absent, such as an RSI
// value at a pivot. A setup that passes gets its stop beyond the W3 bar and a ladder of one, two
// and three risk units.
core::TradeSignal skip(std::span<const core::Candle> candles, std::string reason) {
  return setup_hold(HoldSetup::S12, candles, candles.size(), std::move(reason));
}

}  // namespace

std::optional<core::TradeSignal> rsi_wave_entry_s12(const RsiWaveInputs& in) {
  if (!in.rsi) return std::nullopt;
  const RsiSeries rsi = *in.rsi;
  const auto candles = in.candles;
  const std::size_t n = candles.size();
  const auto pivots = in.pivots;
  if (pivots.size() < 4) {
    return skip(candles, fmt::format("S12 skip: only {} price pivots — need ≥4 for W0-W3", pivots.size()));
  }
  const ZigzagPivot& w0 = from_end(pivots, 4);
  const ZigzagPivot& w1 = from_end(pivots, 3);
  const ZigzagPivot& w2 = from_end(pivots, 2);
  const ZigzagPivot& w3 = from_end(pivots, 1);
  const auto rsi_w3 = rsi_at(rsi, w3.index);
  // RSI must exist at all four pivots, although only the value at W3 is used further down.
  if (!rsi_at(rsi, w0.index) || !rsi_at(rsi, w1.index) || !rsi_at(rsi, w2.index) || !rsi_w3) return std::nullopt;

  if (const std::size_t age = bars_since(n, w3.index); age > 80) {
    return skip(candles, fmt::format("S12 skip: W3 pivot {} bars old (> {})", age, 80));
  }
  // Highs and lows must alternate: low, high, low, high is an up impulse, and the mirror image a
  // down impulse.
  if (w0.is_high != w2.is_high || w1.is_high != w3.is_high || w0.is_high == w1.is_high) {
    return skip(candles, "S12 skip: 4-pivot sequence polarity broken");
  }
  // An up impulse (W1 a high) is sold; a down impulse bought.
  const bool sell = w1.is_high;
  const auto dir = direction_text(sell ? WaveDirection::Bearish : WaveDirection::Bullish);
  if (sell ? !(w2.price > w0.price) : !(w2.price < w0.price)) {
    return skip(candles, fmt::format("S12 skip: no impulse start — W0 {:.2}, W2 {:.2} ({})", num(w0.price),
                                     num(w2.price), dir));
  }
  const double wave1 = std::fabs(w1.price - w0.price);
  // kEps takes over when the ATR is zero, so a leg of no length cannot reach the division below.
  if (wave1 < std::max(in.atr, kEps)) {
    return skip(candles,
                fmt::format("S12 skip: W0-W1 leg only {:.2} pts (< 1 ATR = {:.2})", num(wave1), num(in.atr)));
  }
  // The extension is measured from W0, not from W2. With W0 2000, W1 2010 and W3 2018 it is 18 /
  // 10 = 1.8, enough for the 1.618 gate but not for the confirmation at 2.0.
  const double ext = std::fabs(w3.price - w0.price) / std::max(wave1, kEps);
  if (ext < 1.618) {
    return skip(candles, fmt::format("S12 skip: W3 extension {:.2} < {:.2} required", num(ext), num(1.618)));
  }
  if (sell ? !(*rsi_w3 >= 70) : !(*rsi_w3 <= 30)) {
    return skip(candles,
                fmt::format("S12 skip: RSI at W3 ({:.1}) not in exhaustion zone for {}", num(*rsi_w3), dir));
  }

  // An empty series must leave here, because n - 1 would wrap around on an unsigned zero.
  if (n == 0) return std::nullopt;
  const double price = candles[n - 1].close;
  if (sell ? !(price < w3.price) : !(price > w3.price)) {
    return skip(candles, fmt::format("S12 skip: price {:.2} hasn't rolled over from W3 {:.2} ({})", num(price),
                                     num(w3.price), dir));
  }
  const auto now = rsi_now(rsi, n);
  if (!now) return std::nullopt;
  // RSI has to move at least two points off its W3 value: from 74, a sell needs a reading below
  // 72.
  if (sell ? !(*now < *rsi_w3 - 2) : !(*now > *rsi_w3 + 2)) {
    return skip(candles,
                fmt::format("S12 skip: RSI {:.1} hasn't unwound from W3 RSI {:.1}", num(*now), num(*rsi_w3)));
  }

  const bool trigger = candle_trigger(candles, n, sell).has_value();
  if (in.require_candle_confirmation && !trigger) return skip(candles, "S12 skip: no candle trigger on latest close");
  const double bonus = delta_gate(in.delta, n - 1, sell).bonus;
  const bool extreme = sell ? *rsi_w3 >= 75 : *rsi_w3 <= 25;
  // Each condition adds one vote: two give tier B, three or four tier A, fewer a hold.
  const int confirmations = int{extreme} + int{ext >= 2.0} + int{trigger} + int{bonus > 0};
  if (confirmations < 2) {
    return skip(candles, fmt::format("S12 skip: tier C ({}/4 confirmations) — need 2+ for B", confirmations));
  }

  // The stop reads the candle at W3, so a pivot index past the candles ends the setup before that
  // access.
  if (w3.index >= n) return std::nullopt;
  const double buffer = std::max(0.4 * in.atr, in.fib_buffer_static_pct * price);
  const double level = sell ? candles[w3.index].high + buffer : candles[w3.index].low - buffer;
  const StopRisk sr = stop_risk(price, level, 0.006, in.atr);
  // The cap judges the raw distance to the stop level, before stop_risk widens the risk to its
  // minimum. The stop in the trade is placed from that risk, so it can lie further out than the
  // level.
  if (sr.beyond_cap) return stop_cap_skip(HoldSetup::S12, candles, sr.distance, 0.006);
  const double risk = sr.risk;
  return setup_trade(HoldSetup::S12,
                     TradeTerms{.sell = sell,
                                .price = price,
                                .risk = risk,
                                .ladder = risk_ladder(sell, price, risk),
                                .confidence = std::min(bonus + (confirmations == 2 ? 0.7 : 0.8), 0.95),
                                .tier = confirmations == 2 ? U'B' : U'A',
                                .reason = fmt::format("S12 W3 exhaustion: {} — W0 {:.2} W1 {:.2} W2 {:.2} W3 {:.2}, ext "
                                                      "{:.2}×, RSI@W3 {:.1} → now {:.1}",
                                                      sell ? "SELL reversal" : "BUY reversal", num(w0.price),
                                                      num(w1.price), num(w2.price), num(w3.price), num(ext),
                                                      num(*rsi_w3), num(*now))});
}

}  // namespace qz::indicators

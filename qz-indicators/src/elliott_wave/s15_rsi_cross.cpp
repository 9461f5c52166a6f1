// S15: RSI crosses back out of its oversold or overbought zone on the
// newest bar and the bar agrees; a scalp with the stop scaled to the ATR.

#include "elliott_wave/rsi_wave_common.hpp"

#include <fmt/format.h>

namespace qz::indicators {

using namespace rsi_wave;

namespace {

// Trades a single event on the newest bar: RSI leaving its extreme zone while the candle closes
// the same way. It needs no pivots, only three candles, RSI on the last two bars and an ATR above
// a floor. An optional filter compares the side with the mean RSI of the last 60 bars. The stop
// distance comes from the ATR between two limits, not from a price level, and confirmations set
// the tier and the confidence.
core::TradeSignal skip(std::span<const core::Candle> candles, std::string reason) {
  return setup_hold(HoldSetup::S15, candles, candles.size(), std::move(reason));
}

}  // namespace

std::optional<core::TradeSignal> s15_rsi_cross_entry(const RsiWaveInputs& in, bool trend_align) {
  if (!in.rsi) return std::nullopt;
  const RsiSeries rsi = *in.rsi;
  const auto candles = in.candles;
  const std::size_t n = candles.size();
  if (n < 3) return skip(candles, "S15 skip: need ≥3 candles");
  // The floor is an absolute amount in price units, so it does not scale with the instrument's
  // price.
  if (in.atr < 1.0) {
    return skip(candles, fmt::format("S15 skip: ATR {:.2} below floor {:.2}", num(in.atr), num(1.0)));
  }
  const auto prev = rsi_at(rsi, n - 2), now = rsi_at(rsi, n - 1);
  if (!prev || !now) return std::nullopt;

  // The zone edge belongs to the zone: 30 followed by 30.1 is a cross, 30 followed by 30 is not.
  const bool buy = *prev <= 30 && *now > 30;
  const bool sell = !buy && *prev >= 70 && *now < 70;
  if (!buy && !sell) {
    return skip(candles, fmt::format("S15 skip: no RSI cross — prev {:.1}, now {:.1}", num(*prev), num(*now)));
  }
  const auto dir = direction_text(sell ? WaveDirection::Bearish : WaveDirection::Bullish);
  const core::Candle& bar = candles[n - 1];
  const double prev_close = candles[n - 2].close;
  // The bar must close in the trade's direction against both its own open and the previous close;
  // an unchanged close fails.
  if (sell ? !(bar.close < bar.open && bar.close < prev_close) : !(bar.close > bar.open && bar.close > prev_close)) {
    return skip(candles, fmt::format("S15 skip: candle disagrees with cross ({}), open {:.2} close {:.2}", dir,
                                     num(bar.open), num(bar.close)));
  }
  if (trend_align) {
    // Without a mean, for example with fewer than 60 candles, the filter lets the trade through.
    if (const auto mean = h1_proxy_rsi(rsi, n); mean && (sell ? *mean > 52 : *mean < 48)) {
      return skip(candles, fmt::format("S15 skip: {} scalp against H1-proxy RSI {:.1}", dir, num(*mean)));
    }
  }

  const bool trigger = candle_trigger(candles, n, sell).has_value();
  if (in.require_candle_confirmation && !trigger) return skip(candles, "S15 skip: no candle trigger on latest close");
  // The position runs from 0 at the low to 1 at the high. A bar from 100 to 106 that closes at 105
  // gives 0.83, which counts as closed away for a buy.
  const double range_pos = (bar.close - bar.low) / std::max(bar.high - bar.low, kEps);
  const double bonus = delta_gate(in.delta, n - 1, sell).bonus;
  const bool deep = sell ? *prev >= 75 : *prev <= 25;
  const bool closed_away = sell ? range_pos <= 1.0 / 3 : range_pos >= 2.0 / 3;
  const int confirmations = int{deep} + int{closed_away} + int{trigger} + int{bonus > 0};
  if (confirmations < 2) {
    return skip(candles, fmt::format("S15 skip: tier C ({}/4 confirmations) — need 2+ for B", confirmations));
  }

  const double cap = 0.005 * bar.close;
  const double floor = std::max(0.0015 * bar.close, in.atr);
  // This exit also keeps std::clamp valid, since its lower bound must not exceed its upper one.
  if (floor > cap) {
    return skip(candles, fmt::format("S15 skip: ATR ({:.2}) exceeds max SL cap ({:.2}) — TF too coarse", num(in.atr),
                                     num(cap)));
  }
  // At a close of 2000 the cap is 10. An ATR of 4 gives a floor of 4 and a risk of 6; an ATR of 8
  // asks for 12 and is held at 10; an ATR of 11 has already been refused above.
  const double risk = std::clamp(1.5 * in.atr, floor, cap);
  return setup_trade(HoldSetup::S15,
                     TradeTerms{.sell = sell,
                                .price = bar.close,
                                .risk = risk,
                                .ladder = risk_ladder(sell, bar.close, risk),
                                .confidence = std::min(bonus + (confirmations == 2 ? 0.65 : 0.75), 0.9),
                                .tier = confirmations == 2 ? U'B' : U'A',
                                .reason = fmt::format("S15 RSI cross: {} — prev_rsi {:.1} → now {:.1}, close {:.2} "
                                                      "(range pos {:.0}%)",
                                                      sell ? "SELL overbought rejection" : "BUY oversold bounce",
                                                      num(*prev), num(*now), num(bar.close), num(range_pos * 100))});
}

}  // namespace qz::indicators

// S17: in a tight band of the 30 bars before the newest that has not been
// trending, sell near its top or buy near its bottom.

#include "elliott_wave/rsi_wave_common.hpp"

#include <fmt/format.h>

namespace qz::indicators {

using namespace rsi_wave;

namespace {

// Measures a band from recent highs and lows and returns a trade back into it when the newest
// close lies near one edge. The band must be neither too wide nor too narrow for the ATR, and the
// closes inside it must not have travelled far in one direction. RSI and the shape of the newest
// bar can still refuse the fade. No pivots are used, and the stop goes beyond the band's edge
// instead of a pivot bar.
core::TradeSignal skip(std::span<const core::Candle> candles, std::string reason) {
  return setup_hold(HoldSetup::S17, candles, candles.size(), std::move(reason));
}

}  // namespace

std::optional<core::TradeSignal> s17_range_fade_entry(const RsiWaveInputs& in) {
  if (!in.rsi) return std::nullopt;
  const auto candles = in.candles;
  const std::size_t n = candles.size();
  if (n < 32) return skip(candles, fmt::format("S17 skip: need ≥{} bars for band detection, have {}", 32, n));

  // The band leaves the newest bar out: it is the one that tests the edge.
  const auto window = candles.subspan(n - 31, 30);
  // The window ends at bar n - 2: with 32 candles it covers bars 1 to 30.
  double top = window.front().high, bottom = window.front().low;
  for (const auto& c : window) {
    top = std::max(top, c.high);
    bottom = std::min(bottom, c.low);
  }
  const double width = top - bottom;
  const double atr = in.atr;
  // The ATR scales the width limits and later divides the width in the reason, so a zero one must
  // leave here.
  if (atr <= kEps) return skip(candles, "S17 skip: ATR unavailable");
  if (width > 20 * atr) {
    return skip(candles, fmt::format("S17 skip: band width {:.2} pts > {:.1}× ATR ({:.2}) — trending", num(width),
                                     num(20.0), num(20 * atr)));
  }
  if (width < 0.5 * atr) {
    return skip(candles, fmt::format("S17 skip: band width {:.2} pts < {:.1}× ATR ({:.2}) — too tight to trade",
                                     num(width), num(0.5), num(0.5 * atr)));
  }
  // The net move between the first and last close of the window, as a share of the band's width.
  // In a band of 10, a net move of 7 gives 0.7 and is refused; a move of 3 gives 0.3 and passes.
  const double efficiency = std::fabs(candles[n - 2].close - candles[n - 31].close) / std::max(width, kEps);
  if (efficiency > 0.6) {
    return skip(candles, fmt::format("S17 skip: efficiency {:.2} > {:.2} — not a consolidation", num(efficiency),
                                     num(0.6)));
  }

  const core::Candle& bar = candles[n - 1];
  const double price = bar.close;
  // Each edge zone takes 35 % of the width. A band from 100 to 110 is sold from 106.5 upwards and
  // bought from 103.5 downwards, and the part between them gives no trade.
  const double edge = 0.35 * width;
  const double top_edge = top - edge, bottom_edge = bottom + edge;
  bool sell = false;
  if (price >= top_edge) {
    sell = true;
  } else if (!(price <= bottom_edge)) {
    return skip(candles, fmt::format("S17 skip: price {:.2} mid-band (top_edge {:.2}, bottom_edge {:.2})", num(price),
                                     num(top_edge), num(bottom_edge)));
  }
  const auto dir = direction_text(sell ? WaveDirection::Bearish : WaveDirection::Bullish);
  const auto now = rsi_now(*in.rsi, n);
  if (!now) return std::nullopt;
  if (sell ? !(*now >= 52) : !(*now <= 48)) {
    return skip(candles, fmt::format("S17 skip: RSI {:.1} not extreme enough for {} fade", num(*now), dir));
  }
  const double range = bar.high - bar.low;
  // A bar whose body fills more than 60 % of its range and runs towards the edge being faded
  // refuses the trade.
  const bool against = sell ? bar.close > bar.open && bar.close - bar.open > 0.6 * range
                            : bar.close < bar.open && bar.open - bar.close > 0.6 * range;
  if (against) return skip(candles, fmt::format("S17 skip: current bar strongly against {} fade", dir));

  // The share of the bar's range left as a wick on the side of the tested edge; half or more
  // counts as a confirmation.
  const double wick = (sell ? bar.high - std::max(bar.open, bar.close) : std::min(bar.open, bar.close) - bar.low) /
                      std::max(range, kEps);
  const double bonus = delta_gate(in.delta, n - 1, sell).bonus;
  const bool extreme = sell ? *now >= 70 : *now <= 30;
  const int confirmations = int{extreme} + int{wick >= 0.5} + int{width <= 2 * atr} + int{bonus > 0};
  // Unlike in the other setups here, fewer than two confirmations do not refuse the trade; it goes
  // out as tier C with a lower base confidence.
  const char32_t tier = confirmations >= 3 ? U'A' : confirmations == 2 ? U'B' : U'C';

  const double buffer = std::max(0.6 * atr, in.fib_buffer_static_pct * price);
  // Take a sell at 2008 with the band's top at 2010, an ATR of 2 and a buffer of 1.2. The level is
  // 2011.2 and the distance 3.2, within the cap of 12.048, and the risk becomes 4.016 because 0.2
  // % of the price is the largest of the three minimums.
  const StopRisk sr = stop_risk(price, sell ? top + buffer : bottom - buffer, 0.006, atr);
  if (sr.beyond_cap) return stop_cap_skip(HoldSetup::S17, candles, sr.distance, 0.006);
  const double base = tier == U'A' ? 0.78 : tier == U'B' ? 0.68 : 0.58;
  return setup_trade(HoldSetup::S17,
                     TradeTerms{.sell = sell,
                                .price = price,
                                .risk = sr.risk,
                                .ladder = risk_ladder(sell, price, sr.risk),
                                .confidence = std::min(bonus + base, 0.92),
                                .tier = tier,
                                .reason = fmt::format("S17 range fade: {} — band [{:.2}, {:.2}] ({:.1}× ATR), price {:.2}, "
                                                      "RSI {:.1}",
                                                      sell ? "SELL at top" : "BUY at bottom", num(bottom), num(top),
                                                      num(width / atr), num(price), num(*now))});
}

}  // namespace qz::indicators

/*
 * Rates a trend by how recently the highest high and the lowest low occurred within the newest
 * period + 1 candles. One backward scan finds both ages, which are then scaled so that 100 puts
 * the extreme on the newest candle and 0 puts it period candles back. A Buy needs a recent high
 * with an old low, a Sell the reverse, and everything else holds.
 */
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/toolkit.hpp"
#include "qz_indicators/trend.hpp"

#include <cmath>

namespace qz::indicators {

constexpr ParamTable kAroonParams{{{"period", 25.0}}};

core::ParamMap AroonStrategy::default_params() const { return defaults_of(kAroonParams); }

Signal AroonStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t period = count_param(params, kAroonParams["period"]);
  const std::size_t n = candles.size();
  // The scan covers the newest candle and period steps back from it, so this count also keeps n -
  // 1 - back from wrapping below zero.
  const std::size_t minimum = add_counts(period, 1);
  if (n < minimum) return invalid("Need at least {} candles, got {}", minimum, n);

  // Walking back from the newest candle with strict comparisons keeps the
  // newest of equal extremes. NaN prices never win; a window of NaN highs
  // counts its extreme as the oldest candle.
  std::size_t since_high = period, since_low = period;
  double hh = 0.0, ll = 0.0;
  bool have_high = false, have_low = false;
  for (std::size_t back = 0; back <= period; ++back) {
    const Candle& c = candles[n - 1 - back];
    // The flag lets the first usable price in whatever its value, so the initial zero in hh is
    // never compared with a price.
    if (!std::isnan(c.high) && (!have_high || c.high > hh)) {
      hh = c.high;
      since_high = back;
      have_high = true;
    }
    if (!std::isnan(c.low) && (!have_low || c.low < ll)) {
      ll = c.low;
      since_low = back;
      have_low = true;
    }
  }
  const auto p = static_cast<double>(period);
  // With a period of 25 and the high 5 candles back, up is (25 - 5) / 25 * 100 = 80.
  const double up = (p - static_cast<double>(since_high)) / p * 100.0;  // NaN for period 0
  const double down = (p - static_cast<double>(since_low)) / p * 100.0;

  TradeSignal t;
  // NaN fails these comparisons, so a zero period ends in a hold with null lines in the metadata.
  if (up > 70.0 && down < 30.0) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("Aroon bullish: up={:.1}, down={:.1} (strong uptrend)", num(up), num(down)));
    t.confidence = 0.72;
  } else if (up < 30.0 && down > 70.0) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("Aroon bearish: up={:.1}, down={:.1} (strong downtrend)", num(up), num(down)));
    t.confidence = 0.72;
  } else {
    t = trade(SignalAction::Hold, candles, fmt::format("Aroon neutral: up={:.1}, down={:.1}", num(up), num(down)));
    t.confidence = 0.5;
  }
  return valid(std::move(t), nlohmann::json{{"aroon_up", number(up)},
                                            {"aroon_down", number(down)},
                                            {"bars_since_high", since_high},
                                            {"bars_since_low", since_low},
                                            {"price", number(candles.back().close)}});
}

}  // namespace qz::indicators

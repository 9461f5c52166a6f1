/*
 * Measures the strength and direction of a trend by streaming the candles through four Wilder
 * averages, and signals Buy or Sell only when the strength exceeds a threshold. Three averages
 * smooth the true range and the two directional movements in step; once they are seeded, each
 * candle yields a pair of DI values whose normalised difference feeds the fourth. Direction comes
 * from the newest DI pair, strength from the fourth average.
 */
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/toolkit.hpp"
#include "qz_indicators/trend.hpp"

#include "trend/common.hpp"

#include <cmath>

namespace qz::indicators {

// A direct call falls back to a trend threshold of 25.
constexpr ParamTable kAdxParams{{{"period", 14.0}, {"trend_threshold", 20.0, 25.0}}};

core::ParamMap AdxStrategy::default_params() const { return defaults_of(kAdxParams); }

Signal AdxStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t period = count_param(params, kAdxParams["period"]);
  const double threshold = param(params, kAdxParams["trend_threshold"]);
  const std::size_t n = candles.size();
  // The first DX takes period candles and the first ADX takes period DX values, so this leaves a
  // little to spare: a period of 14 asks for 29 candles and has its first ADX at the 27th.
  const std::size_t minimum = add_counts(mul_counts(period, 2), 1);
  if (n < minimum) return invalid("ADX requires at least {} candles, got {}", minimum, n);

  // A zero period passes the length check with a single candle, but its averages would never give
  // a value.
  if (period == 0) return Signal::invalid("Not enough data after Wilder's smoothing");

  // Smoothed true range and directional movement, their DI and DX, and the
  // ADX as Wilder's average of DX, all in one pass.
  trend::SeededAverage tr_s = trend::wilder(period), plus_s = trend::wilder(period), minus_s = trend::wilder(period);
  trend::SeededAverage adx_line = trend::wilder(period);
  double plus_di = 0.0, minus_di = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    double plus_dm = 0.0, minus_dm = 0.0;
    if (i > 0) {
      const double up = candles[i].high - candles[i - 1].high;
      const double down = candles[i - 1].low - candles[i].low;
      // Only the larger move counts: a high up by 3 with a low down by 1 gives plus 3 and minus 0,
      // and equal moves give neither.
      if (up > 0.0 && up > down) plus_dm = up;
      if (down > up && down > 0.0) minus_dm = down;
    }
    tr_s.push(trend::true_range(candles, i));
    plus_s.push(plus_dm);
    minus_s.push(minus_dm);
    // The three averages share a period and are pushed together, so one count speaks for all of
    // them.
    if (tr_s.count() == 0) continue;
    const double tr = tr_s.value();
    plus_di = tr == 0.0 ? 0.0 : plus_s.value() / tr * 100.0;
    minus_di = tr == 0.0 ? 0.0 : minus_s.value() / tr * 100.0;
    const double sum = plus_di + minus_di;
    // DI values of 30 and 10 give 20 / 40 * 100 = 50; two zero DIs give 0 instead of dividing zero
    // by zero.
    adx_line.push(sum == 0.0 ? 0.0 : std::fabs(plus_di - minus_di) / sum * 100.0);
  }
  if (adx_line.count() == 0) return Signal::invalid("Not enough DX data to compute ADX");
  const double adx = adx_line.value();

  // The threshold is shown whole, a half rounding to the even neighbour.
  TradeSignal t;
  if (plus_di > minus_di && adx > threshold) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("ADX {:.2} > {:.0} with +DI {:.2} > -DI {:.2} (strong uptrend)", num(adx), num(threshold),
                          num(plus_di), num(minus_di)));
  } else if (minus_di > plus_di && adx > threshold) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("ADX {:.2} > {:.0} with -DI {:.2} > +DI {:.2} (strong downtrend)", num(adx), num(threshold),
                          num(minus_di), num(plus_di)));
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("ADX {:.2} below threshold {:.0} (weak/no trend)", num(adx), num(threshold)));
  }
  t.level = adx;
  return valid(std::move(t), nlohmann::json{{"adx", number(adx)},
                                            {"plus_di", number(plus_di)},
                                            {"minus_di", number(minus_di)},
                                            {"period", period},
                                            {"trend_threshold", number(threshold)}});
}

}  // namespace qz::indicators

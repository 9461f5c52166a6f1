/*
 * Measures how far the newest high and low reach from an EMA of the closes, and signals when a
 * move against the EMA's slope is fading. The whole list feeds the average, and its last two
 * values are paired with the last two candles to give bull power (high minus EMA) and bear power
 * (low minus EMA) for each. The slope decides which of the two signal tests can pass.
 */
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/toolkit.hpp"
#include "qz_indicators/trend.hpp"

#include "trend/common.hpp"

namespace qz::indicators {

constexpr ParamTable kElderRayParams{{{"ema_period", 13.0}}};

core::ParamMap ElderRayStrategy::default_params() const { return defaults_of(kElderRayParams); }

Signal ElderRayStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t period = count_param(params, kElderRayParams["ema_period"]);
  const std::size_t n = candles.size();
  // The first period closes seed the EMA, and one more gives the second value that the slope
  // needs.
  const std::size_t minimum = add_counts(period, 1);
  if (n < minimum) return invalid("Need at least {} candles, got {}", minimum, n);

  trend::SeededAverage ema = trend::ema(period);
  for (const Candle& c : candles) ema.push(c.close);
  // Stops a zero period, whose average never gives a value, and thereby also guarantees the two
  // candles indexed below.
  if (ema.count() < 2) return Signal::invalid("Not enough EMA values computed");
  const double e = ema.value(), e_prev = ema.previous();
  const Candle& last = candles[n - 1];
  const Candle& before = candles[n - 2];
  const double bull = last.high - e, bear = last.low - e;
  const double prev_bull = before.high - e_prev, prev_bear = before.low - e_prev;
  // Equal or NaN averages leave both flags false, which rules out Buy and Sell.
  const bool rising = e > e_prev, falling = e < e_prev;

  TradeSignal t;
  // A low 2 below a rising EMA, after 3 below on the candle before, is a Buy; a low at or above
  // the EMA is no pullback and holds.
  if (bear < 0.0 && bear > prev_bear && rising) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("Elder Ray buy: EMA rising, bear power {:.5} improving from {:.5}", num(bear), num(prev_bear)));
    t.confidence = 0.7;
  } else if (bull > 0.0 && bull < prev_bull && falling) {
    // The mirror case: the high is still above a falling EMA, but by less than before, such as 2
    // after 3.
    t = trade(SignalAction::Sell, candles,
              fmt::format("Elder Ray sell: EMA falling, bull power {:.5} weakening from {:.5}", num(bull),
                          num(prev_bull)));
    t.confidence = 0.7;
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("Elder Ray neutral: bull={:.5}, bear={:.5}, EMA {}", num(bull), num(bear),
                          rising ? "rising" : falling ? "falling" : "flat"));
    t.confidence = 0.5;
  }
  return valid(std::move(t), nlohmann::json{{"ema", number(e)},
                                            {"bull_power", number(bull)},
                                            {"bear_power", number(bear)},
                                            {"prev_bull_power", number(prev_bull)},
                                            {"prev_bear_power", number(prev_bear)},
                                            {"ema_rising", rising},
                                            {"ema_falling", falling},
                                            {"price", number(last.close)}});
}

}  // namespace qz::indicators

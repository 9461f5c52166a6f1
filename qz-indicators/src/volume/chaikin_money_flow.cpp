/*
 * Measures where closes fall inside their bars, weighted by volume, over the last `period` candles
 * and trades on the sign of the result. Each bar adds to two running sums whose ratio, between -1
 * and 1 for closes inside their bars, is compared with a dead zone of 0.05 either way. The ratio
 * also becomes the signal's level.
 */
#include "qz_indicators/bands.hpp"
#include "qz_indicators/toolkit.hpp"
#include "qz_indicators/volume.hpp"

#include "shared_params.hpp"

#include <algorithm>
#include <cmath>

namespace qz::indicators {

core::ParamMap ChaikinMoneyFlowStrategy::default_params() const { return defaults_of(kPeriod20Params); }

Signal ChaikinMoneyFlowStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t period = count_param(params, kPeriod20Params["period"]);
  // Refused first: an empty list would pass the length check below with period 0, and
  // candles.back() needs a candle.
  if (period == 0) return Signal::invalid("Period must be > 0");
  const std::size_t n = candles.size();
  if (n < period) return invalid("Need at least {} candles, got {}", period, n);

  double mf_volume_sum = 0.0, volume_sum = 0.0;
  for (const Candle& c : candles.last(period)) {
    const double range = c.high - c.low;
    // A close at the high gives 1, at the low -1: high 12, low 8, close 11 gives (3 - 1) / 4 =
    // 0.5. A flat bar gives 0 but its volume still counts in the divisor, pulling the ratio
    // towards 0.
    const double multiplier = std::fabs(range) < kEps ? 0.0 : ((c.close - c.low) - (c.high - c.close)) / range;
    const double v = candle_volume(c);
    mf_volume_sum += v * multiplier;
    volume_sum += v;
  }
  const double cmf = std::fabs(volume_sum) < kEps ? 0.0 : mf_volume_sum / volume_sum;

  TradeSignal t;
  if (cmf > 0.05) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("CMF {:.4} > +0.05: buying pressure dominant over {} bars", num(cmf), period));
    // Grows from 0.55 at the threshold to 0.775 at a ratio of 0.5 and stays there; 0.25 gives 0.2
    // * 0.5 + 0.55 = 0.65.
    t.confidence = std::min(std::min(cmf - 0.05, 0.45) * 0.5 + 0.55, 0.9);
  } else if (cmf < -0.05) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("CMF {:.4} < -0.05: selling pressure dominant over {} bars", num(cmf), period));
    t.confidence = std::min(std::min(-0.05 - cmf, 0.45) * 0.5 + 0.55, 0.9);
  } else {
    t = trade(SignalAction::Hold, candles, fmt::format("CMF {:.4} in neutral zone [-0.05, +0.05]", num(cmf)));
    t.confidence = 0.4;
  }
  t.level = cmf;

  return valid(std::move(t), nlohmann::json{{"cmf", number(cmf)},
                                            {"mf_volume_sum", number(mf_volume_sum)},
                                            {"volume_sum", number(volume_sum)},
                                            {"period", period},
                                            {"price", number(candles.back().close)}});
}

}  // namespace qz::indicators

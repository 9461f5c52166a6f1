/*
 * Walks a parabolic stop-and-reverse level through the candles and signals when the trend flips on
 * the newest one. The first two candles set the direction, the level, the extreme point and the
 * acceleration; each later candle either moves the level towards the extreme or, if price breaks
 * through it, reverses the trend. The final level also serves as the stop loss.
 */
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/toolkit.hpp"
#include "qz_indicators/trend.hpp"

#include <algorithm>

namespace qz::indicators {

// A direct call falls back to the classic 0.02 / 0.02 / 0.2.
constexpr ParamTable kParabolicSarParams{{{"af_start", 0.015, 0.02}, {"af_step", 0.015, 0.02}, {"af_max", 0.15, 0.2}}};

core::ParamMap ParabolicSarStrategy::default_params() const { return defaults_of(kParabolicSarParams); }

Signal ParabolicSarStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const double af_start = param(params, kParabolicSarParams["af_start"]);
  const double af_step = param(params, kParabolicSarParams["af_step"]);
  const double af_max = param(params, kParabolicSarParams["af_max"]);
  const std::size_t n = candles.size();
  if (n < 3) return invalid("Parabolic SAR requires at least {} candles, got {}", 3, n);

  const Candle& c0 = candles[0];
  const Candle& c1 = candles[1];
  // Equal closes start as an uptrend.
  bool up = c1.close >= c0.close;
  double sar = up ? c0.low : c0.high;
  const double ep0 = up ? c0.high : c0.low;
  double ep = up ? std::max(c1.high, c0.high) : std::min(c1.low, c0.low);
  // If the second candle already went past the first one's extreme, it counts as one acceleration
  // step. With 0.02 / 0.02 / 0.2 the factor then starts at 0.04 instead of 0.02.
  double af = ep != ep0 ? std::min(af_start + af_step, af_max) : af_start;
  bool prev_up = up;

  for (std::size_t i = 2; i < n; ++i) {
    const Candle& c = candles[i];
    const Candle& b1 = candles[i - 1];
    const Candle& b2 = candles[i - 2];
    // With sar 100, ep 110 and af 0.02 the candidate is 100.2. In an uptrend whose last two lows
    // are 101 and 99.5, the bound below pulls it back to 99.5.
    const double candidate = sar + af * (ep - sar);
    // Taken before a possible flip, so after the loop it differs from up only if the newest candle
    // reversed. At least three candles guarantee one pass.
    prev_up = up;
    // The SAR may not pass the last two bars.
    const double bounded = up ? std::min({candidate, b1.low, b2.low}) : std::max({candidate, b1.high, b2.high});
    // Merely touching the level does not reverse the trend.
    const bool reverse = up ? c.low < bounded : c.high > bounded;
    if (reverse) {
      // The level jumps to the old trend's extreme, so it must be copied before ep is overwritten.
      sar = ep;
      ep = up ? c.low : c.high;
      af = af_start;
      up = !up;
    } else {
      sar = bounded;
      // A new extreme is as likely as not: max / min and a select keep it off
      // the branch predictor.
      const bool extreme = up ? c.high > ep : c.low < ep;
      // The comparison above needs the old ep, so the update comes after it.
      ep = up ? std::max(ep, c.high) : std::min(ep, c.low);
      const double grown = std::min(af + af_step, af_max);
      af = extreme ? grown : af;
    }
  }

  TradeSignal t;
  if (prev_up && !up) {
    t = trade(SignalAction::Sell, candles, fmt::format("Parabolic SAR reversed to downtrend (SAR: {:.5})", num(sar)));
  } else if (!prev_up && up) {
    t = trade(SignalAction::Buy, candles, fmt::format("Parabolic SAR reversed to uptrend (SAR: {:.5})", num(sar)));
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("Parabolic SAR continues {} (SAR: {:.5})", up ? "uptrend" : "downtrend", num(sar)));
  }
  // Applies to Hold too, where it trails the running trend.
  t.stop_loss = sar;
  return valid(std::move(t), nlohmann::json{{"sar", number(sar)},
                                            {"is_uptrend", up},
                                            {"ep", number(ep)},
                                            {"af", number(af)},
                                            {"af_start", number(af_start)},
                                            {"af_step", number(af_step)},
                                            {"af_max", number(af_max)}});
}

}  // namespace qz::indicators

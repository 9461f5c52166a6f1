#include "qz_indicators/toolkit.hpp"
#include "qz_indicators/trend.hpp"

#include "qz_core/math.hpp"
#include "trend/common.hpp"

namespace qz::indicators {

core::ParamMap TemaDemaStrategy::default_params() const { return {{"period", 20.0}}; }

Signal TemaDemaStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t period = count_param(params, "period", 20.0);
  const std::size_t n = candles.size();
  const std::size_t minimum = add_counts(mul_counts(period, 3), 2);
  if (n < minimum) return invalid("TEMA/DEMA requires at least {} candles, got {}", minimum, n);

  const std::vector<double> e1 = core::math::ema(trend::closes(candles), period);
  const std::vector<double> e2 = core::math::ema(e1, period);
  const std::vector<double> e3 = core::math::ema(e2, period);
  if (e2.size() < 2 || e3.size() < 2) return Signal::invalid("Not enough data for TEMA/DEMA");

  // All three series end on the last candle, so their tails line up.
  const auto back = [](const std::vector<double>& v, std::size_t k) { return v[v.size() - 1 - k]; };
  const auto dema = [&](std::size_t k) { return 2.0 * back(e1, k) - back(e2, k); };
  const auto tema = [&](std::size_t k) { return 3.0 * back(e1, k) - 3.0 * back(e2, k) + back(e3, k); };
  const double f = tema(0), f_prev = tema(1);
  const double s = dema(0), s_prev = dema(1);

  TradeSignal t;
  if (trend::crossed_above(f, s, f_prev, s_prev)) {
    t = trade(SignalAction::Buy, candles, fmt::format("TEMA {:.5} crossed above DEMA {:.5}", num(f), num(s)));
    t.confidence = 0.73;
  } else if (trend::crossed_below(f, s, f_prev, s_prev)) {
    t = trade(SignalAction::Sell, candles, fmt::format("TEMA {:.5} crossed below DEMA {:.5}", num(f), num(s)));
    t.confidence = 0.73;
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("TEMA {:.5} {} DEMA {:.5} — no crossover", num(f), trend::side(f, s), num(s)));
    t.confidence = 0.5;
  }
  return valid(std::move(t), nlohmann::json{{"tema", number(f)},
                                            {"dema", number(s)},
                                            {"price", number(candles.back().close)},
                                            {"period", period}});
}

}  // namespace qz::indicators

#include "qz_indicators/toolkit.hpp"
#include "qz_indicators/trend.hpp"

#include "qz_core/math.hpp"

#include <cmath>

namespace qz::indicators {

core::ParamMap AdxStrategy::default_params() const { return {{"period", 14.0}, {"trend_threshold", 20.0}}; }

Signal AdxStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t period = count_param(params, "period", 14.0);
  const double threshold = param(params, "trend_threshold", 25.0);  // the registry's default is 20
  const std::size_t n = candles.size();
  const std::size_t minimum = add_counts(mul_counts(period, 2), 1);
  if (n < minimum) return invalid("ADX requires at least {} candles, got {}", minimum, n);

  const std::vector<double> tr = core::math::true_range(candles);
  std::vector<double> plus_dm(n, 0.0), minus_dm(n, 0.0);
  for (std::size_t i = 1; i < n; ++i) {
    const double up = candles[i].high - candles[i - 1].high;
    const double down = candles[i - 1].low - candles[i].low;
    if (up > 0.0 && up > down) plus_dm[i] = up;
    if (down > up && down > 0.0) minus_dm[i] = down;
  }
  const std::vector<double> tr_s = core::math::wilder_smooth(tr, period);
  const std::vector<double> plus_s = core::math::wilder_smooth(plus_dm, period);
  const std::vector<double> minus_s = core::math::wilder_smooth(minus_dm, period);
  if (tr_s.empty() || plus_s.empty() || minus_s.empty()) {
    return Signal::invalid("Not enough data after Wilder's smoothing");
  }

  std::vector<double> dx;
  dx.reserve(tr_s.size());
  double plus_di = 0.0, minus_di = 0.0;
  for (std::size_t i = 0; i < tr_s.size(); ++i) {
    plus_di = tr_s[i] == 0.0 ? 0.0 : plus_s[i] / tr_s[i] * 100.0;
    minus_di = tr_s[i] == 0.0 ? 0.0 : minus_s[i] / tr_s[i] * 100.0;
    const double sum = plus_di + minus_di;
    dx.push_back(sum == 0.0 ? 0.0 : std::fabs(plus_di - minus_di) / sum * 100.0);
  }
  const std::vector<double> adx_series = core::math::wilder_smooth(dx, period);
  if (adx_series.empty()) return Signal::invalid("Not enough DX data to compute ADX");
  const double adx = adx_series.back();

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

#include "qz_indicators/toolkit.hpp"
#include "qz_indicators/trend.hpp"

#include "qz_core/math.hpp"
#include "trend/common.hpp"

namespace qz::indicators {

core::ParamMap MaCrossoverStrategy::default_params() const {
  return {{"fast_period", 20.0}, {"slow_period", 50.0}, {"use_ema", 1.0}};
}

Signal MaCrossoverStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t fast_period = count_param(params, "fast_period", 20.0);
  const std::size_t slow_period = count_param(params, "slow_period", 50.0);
  // Not the usual 0.5 switch: anything below 1 selects the simple average.
  const bool use_ema = param(params, "use_ema", 1.0) >= 1.0;

  if (fast_period >= slow_period) return Signal::invalid("fast_period must be less than slow_period");
  const std::size_t n = candles.size();
  const std::size_t minimum = add_counts(slow_period, 1);
  if (n < minimum) return invalid("Moving Average crossover requires at least {} candles, got {}", minimum, n);

  const std::vector<double> closes = trend::closes(candles);
  const auto average = use_ema ? core::math::ema : core::math::sma;
  const std::vector<double> fast = average(closes, fast_period);
  const std::vector<double> slow = average(closes, slow_period);
  const char* label = use_ema ? "EMA" : "SMA";

  if (slow.size() < 2) return Signal::invalid("Not enough slow MA data for crossover detection");
  if (fast.size() < 2) return Signal::invalid("Fast MA too short after alignment");
  const double f = fast.back(), f_prev = fast[fast.size() - 2];
  const double s = slow.back(), s_prev = slow[slow.size() - 2];

  TradeSignal t;
  if (trend::crossed_above(f, s, f_prev, s_prev)) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("Golden cross: {} fast ({}) {:.5} crossed above slow ({}) {:.5}", label, fast_period, num(f),
                          slow_period, num(s)));
  } else if (trend::crossed_below(f, s, f_prev, s_prev)) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("Death cross: {} fast ({}) {:.5} crossed below slow ({}) {:.5}", label, fast_period, num(f),
                          slow_period, num(s)));
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("{} fast ({}) is {} slow ({}), no crossover", label, fast_period, trend::side(f, s),
                          slow_period));
  }
  return valid(std::move(t), nlohmann::json{{"fast_ma", number(f)},
                                            {"slow_ma", number(s)},
                                            {"fast_period", fast_period},
                                            {"slow_period", slow_period},
                                            {"ma_type", label}});
}

}  // namespace qz::indicators

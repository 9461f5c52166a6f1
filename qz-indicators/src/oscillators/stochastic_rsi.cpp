#include "qz_indicators/oscillators.hpp"
#include "qz_indicators/series.hpp"
#include "qz_indicators/toolkit.hpp"

#include "qz_core/math.hpp"

namespace qz::indicators {

core::ParamMap StochasticRsiStrategy::default_params() const {
  return {{"rsi_period", 14.0}, {"stoch_period", 14.0}, {"k_smooth", 3.0},
          {"d_smooth", 3.0},    {"overbought", 80.0},   {"oversold", 20.0}};
}

Signal StochasticRsiStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t rsi_period = count_param(params, "rsi_period", 14.0);
  const std::size_t stoch_period = count_param(params, "stoch_period", 14.0);
  const std::size_t k_smooth = count_param(params, "k_smooth", 3.0);
  const std::size_t d_smooth = count_param(params, "d_smooth", 3.0);
  const double overbought = param(params, "overbought", 80.0);
  const double oversold = param(params, "oversold", 20.0);

  const std::size_t n = candles.size();
  const std::size_t minimum =
      add_counts(add_counts(add_counts(add_counts(rsi_period, stoch_period), k_smooth), d_smooth), 1);
  if (n < minimum) return invalid("StochRSI requires at least {} candles, got {}", minimum, n);

  const auto rsi = wilder_rsi(candles, rsi_period);
  if (rsi.size() < stoch_period) return Signal::invalid("Not enough RSI values for StochRSI");

  // One raw value per full window of stoch_period RSI values.
  std::vector<double> raw;
  if (stoch_period > 0) {
    const auto highest = rolling_max(rsi, stoch_period);
    const auto lowest = rolling_min(rsi, stoch_period);
    raw.reserve(rsi.size() - stoch_period + 1);
    for (std::size_t i = stoch_period - 1; i < rsi.size(); ++i) {
      const double spread = highest[i] - lowest[i];
      raw.push_back(spread < kEps ? 50.0 : (rsi[i] - lowest[i]) / spread * 100.0);
    }
  }
  const auto k_line = core::math::sma(raw, k_smooth);
  const auto d_line = core::math::sma(k_line, d_smooth);
  if (k_line.size() < 2 || d_line.size() < 2)
    return Signal::invalid("Not enough data for StochRSI crossover detection");

  const double k = k_line.back();
  const double k_prev = k_line[k_line.size() - 2];
  const double d = d_line.back();
  const double d_prev = d_line[d_line.size() - 2];
  const double r = rsi.back();
  TradeSignal t;
  if (k > d && k < oversold && k_prev <= d_prev) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("StochRSI %%K {:.2} crossed above %%D {:.2} in oversold zone (RSI {:.1})", num(k), num(d),
                          num(r)));
    t.confidence = 0.76;
  } else if (k < d && k > overbought && k_prev >= d_prev) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("StochRSI %%K {:.2} crossed below %%D {:.2} in overbought zone (RSI {:.1})", num(k), num(d),
                          num(r)));
    t.confidence = 0.76;
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("StochRSI %%K {:.2}, %%D {:.2} — no crossover in extreme zone", num(k), num(d)));
  }
  t.level = k;

  return valid(std::move(t), nlohmann::json{{"stoch_rsi_k", number(k)},
                                            {"stoch_rsi_d", number(d)},
                                            {"rsi", number(r)},
                                            {"overbought", number(overbought)},
                                            {"oversold", number(oversold)}});
}

}  // namespace qz::indicators

/*
 * Measures whether successive log returns tend to repeat or reverse, then follows or fades the
 * recent move accordingly. The closes become a window of returns, whose lag-1 autocorrelation
 * drives the decision while lags 1 to 5 are only reported. The regime label needs the significance
 * parameter alone, but a trade must also clear a bound that depends on the window size.
 */
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/statistics.hpp"
#include "qz_indicators/toolkit.hpp"

#include <algorithm>
#include <cmath>

namespace qz::indicators {

// Correlates the values with themselves shifted by lag, around one mean taken over all of them.
// The result is empty when there are too few values or they hardly vary, so callers must check it.
std::optional<double> autocorrelation(std::span<const double> values, std::size_t lag) {
  const std::size_t len = values.size();
  // Requiring lag + 5 values leaves at least five products to sum; lag 1 therefore needs six
  // values.
  if (add_counts(lag, 5) > len) return std::nullopt;
  double mean = 0.0;
  for (double v : values) mean += v;
  mean /= static_cast<double>(len);
  double num_sum = 0.0, den = 0.0;
  // Both sums start at lag, so the first lag squares are absent from the denominator and the ratio
  // can leave the range -1 to 1. For 5, -5, 1, -1, 0, 0 at lag 1 it is -31/27, which the clamp
  // turns into -1.
  for (std::size_t i = lag; i < len; ++i) {
    num_sum += (values[i] - mean) * (values[i - lag] - mean);
    den += (values[i] - mean) * (values[i] - mean);
  }
  if (std::fabs(den) < kEps) return std::nullopt;
  return std::clamp(num_sum / den, -1.0, 1.0);
}

constexpr ParamTable kSerialAutocorrelationParams{{{"window", 50.0}, {"significance", 0.15}}};

core::ParamMap SerialAutocorrelationStrategy::default_params() const { return defaults_of(kSerialAutocorrelationParams); }

Signal SerialAutocorrelationStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t window = count_param(params, kSerialAutocorrelationParams["window"]);
  const double significance = param(params, kSerialAutocorrelationParams["significance"]);

  const std::size_t n = candles.size();
  const std::size_t minimum = add_counts(window, 5);
  if (n < minimum) return invalid("Serial Autocorrelation requires at least {} candles, got {}", minimum, n);

  // One candle more than the window is taken, since window returns need window + 1 closes.
  const auto recent = candles.subspan(n - window - 1);
  std::vector<double> returns;
  returns.reserve(window);
  for (std::size_t i = 1; i < recent.size(); ++i) {
    const double earlier = recent[i - 1].close;
    // A close at or near zero cannot serve as a divisor, so its return is recorded as 0 and the
    // series keeps its length.
    returns.push_back(earlier > kEps ? std::log(recent[i].close / earlier) : 0.0);
  }
  if (window < 6) return Signal::invalid("Could not compute autocorrelation");

  // The lag-1 sum leaves the first return's own square out of the
  // denominator, exactly as the general lag does.
  const std::optional<double> lag1_value = autocorrelation(returns, 1);
  if (!lag1_value) return Signal::invalid("Could not compute autocorrelation");
  const double lag1 = *lag1_value;

  nlohmann::json multi_lag = nlohmann::json::array();
  double lag_sum = 0.0;
  std::size_t lags = 0;
  for (std::size_t k = 1; k <= 5; ++k) {
    // Lags that give no value are skipped, so the array can hold fewer than five entries and the
    // average covers only those present. A window of 7 admits lags 1 and 2.
    if (const auto value = autocorrelation(returns, k)) {
      multi_lag.push_back(number(*value));
      lag_sum += *value;
      ++lags;
    }
  }
  const double average = lags == 0 ? lag1 : lag_sum / static_cast<double>(lags);

  // Two over the root of the window is the usual approximate 95% band for uncorrelated data. A
  // window of 50 gives about 0.283, which outweighs the default significance of 0.15.
  const double bound = 2.0 / std::sqrt(static_cast<double>(window));
  const double threshold = std::max(bound, significance);
  const double last = candles[n - 1].close;
  // The recent move runs over 19 bars, or from the first candle when the list is shorter than 20.
  const double past = candles[n >= 20 ? n - 20 : 0].close;
  const bool up = last > past;

  // The label ignores the bound: with the defaults, a lag-1 value of 0.2 is reported as momentum
  // yet still leads to a hold.
  const char* regime = "efficient";
  if (lag1 > significance) {
    regime = "momentum";
  } else if (lag1 < -significance) {
    regime = "mean_reverting";
  }
  const bool significant = std::fabs(lag1) > threshold;

  TradeSignal t;
  if (lag1 > significance && significant) {
    t = trade(up ? SignalAction::Buy : SignalAction::Sell, candles,
              fmt::format("Autocorr {:.3}: positive momentum confirmed, trend continuation likely", num(lag1)));
    // The strength counts up to 0.5: a value of 0.4 gives 0.75, and anything from 0.5 up gives
    // 0.8.
    t.confidence = std::clamp(std::min(lag1, 0.5) * 0.5 + 0.55, 0.5, 0.85);
  } else if (significant && lag1 < -significance) {
    // Negative correlation means moves tend to reverse, so the sides are swapped: a rise is sold
    // and a fall is bought.
    t = up ? trade(SignalAction::Sell, candles,
                   fmt::format("Autocorr {:.3}: negative (mean-reverting), fading recent up-move", num(lag1)))
           : trade(SignalAction::Buy, candles,
                   fmt::format("Autocorr {:.3}: negative (mean-reverting), fading recent down-move", num(lag1)));
    t.confidence = std::clamp(std::min(std::fabs(lag1), 0.5) * 0.5 + 0.55, 0.5, 0.85);
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("Autocorr {:.3}: near zero (efficient market), no momentum or reversion edge", num(lag1)));
    t.confidence = 0.3;
  }
  // The level carries the correlation here, not a price.
  t.level = lag1;

  return valid(std::move(t), nlohmann::json{{"autocorrelation_lag1", number(lag1)},
                                            {"avg_autocorrelation", number(average)},
                                            {"multi_lag", std::move(multi_lag)},
                                            {"statistical_bound", number(bound)},
                                            {"is_significant", significant},
                                            {"trend_direction", up ? "up" : "down"},
                                            {"regime", regime}});
}

}  // namespace qz::indicators

#include "qz_indicators/toolkit.hpp"
#include "qz_indicators/trend.hpp"

#include "trend/common.hpp"

#include <cmath>

namespace qz::indicators {

namespace {

// The linearly weighted average (weights 1 oldest .. k newest) of every
// complete window, as math::wma gives it, but with the window's plain and
// weighted sums carried from one window to the next; both are re-summed every
// k windows so rounding cannot build up. Linear in the input whatever k is.
std::vector<double> sliding_wma(std::span<const double> values, std::size_t k) {
  std::vector<double> out;
  if (k == 0 || k > values.size()) return out;
  out.reserve(values.size() - k + 1);
  const auto kf = static_cast<double>(k);
  const double weights = (kf + kf * kf) * 0.5;
  double plain = 0.0, weighted = 0.0;
  for (std::size_t start = 0; start + k <= values.size(); ++start) {
    if (start % k == 0) {
      plain = weighted = 0.0;
      for (std::size_t j = 0; j < k; ++j) {
        plain += values[start + j];
        weighted += values[start + j] * static_cast<double>(j + 1);
      }
    } else {
      // Every weight drops by one as the oldest value leaves; the new value
      // comes in with weight k.
      const double leaving = values[start - 1];
      const double entering = values[start + k - 1];
      weighted = weighted - plain + kf * entering;
      plain = plain - leaving + entering;
    }
    out.push_back(weighted / weights);
  }
  return out;
}

// The whole square root, exact for every count (the double may round up).
std::size_t whole_sqrt(std::size_t p) {
  auto q = static_cast<std::size_t>(std::sqrt(static_cast<double>(p)));
  while (q > 0 && q > p / q) --q;
  while (q + 1 <= p / (q + 1)) ++q;
  return q;
}

}  // namespace

core::ParamMap HullMaStrategy::default_params() const { return {{"period", 9.0}}; }

Signal HullMaStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t period = count_param(params, "period", 9.0);
  if (period < 2) return Signal::invalid("Period must be at least 2");
  const std::size_t q = whole_sqrt(period);
  const std::size_t n = candles.size();
  const std::size_t minimum = add_counts(period, q);
  if (n < minimum) return invalid("Need at least {} candles, got {}", minimum, n);

  const std::vector<double> closes = trend::closes(candles);
  const std::vector<double> half = sliding_wma(closes, period / 2);
  const std::vector<double> full = sliding_wma(closes, period);
  if (half.empty() || full.empty()) return Signal::invalid("Not enough data for WMA calculation");

  // Both end on the last candle; the full average starts later.
  std::vector<double> diff;
  diff.reserve(full.size());
  const std::size_t offset = half.size() - full.size();
  for (std::size_t j = 0; j < full.size(); ++j) diff.push_back(2.0 * half[offset + j] - full[j]);
  if (diff.empty()) return Signal::invalid("No diff values computed");

  const std::vector<double> hma = sliding_wma(diff, q);
  if (hma.size() < 2) return Signal::invalid("Not enough HMA values for trend detection");
  const double h = hma.back(), h_prev = hma[hma.size() - 2];
  const bool rising = h > h_prev;

  // No hold: a flat or NaN step counts as falling.
  TradeSignal t =
      rising ? trade(SignalAction::Buy, candles,
                     fmt::format("HMA rising: {:.5} > {:.5} (bullish momentum)", num(h), num(h_prev)))
             : trade(SignalAction::Sell, candles,
                     fmt::format("HMA falling: {:.5} < {:.5} (bearish momentum)", num(h), num(h_prev)));
  t.confidence = 0.68;
  return valid(std::move(t), nlohmann::json{{"hma", number(h)},
                                            {"hma_prev", number(h_prev)},
                                            {"rising", rising},
                                            {"price", number(candles.back().close)}});
}

}  // namespace qz::indicators

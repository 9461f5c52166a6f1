#include "qz_engine/trading/regime.hpp"

#include "qz_core/math.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qz::engine {

namespace math = core::math;

std::string_view as_str(MarketRegime regime) {
  switch (regime) {
    case MarketRegime::Trending: return "trending";
    case MarketRegime::Ranging: return "ranging";
    case MarketRegime::Volatile: return "volatile";
    case MarketRegime::Unknown: break;
  }
  return "unknown";
}

std::string_view as_str(TrendDirection direction) {
  switch (direction) {
    case TrendDirection::Up: return "up";
    case TrendDirection::Down: return "down";
    case TrendDirection::Flat: break;
  }
  return "flat";
}

namespace {

constexpr std::size_t adx_period = 14;
constexpr std::size_t band_period = 20;
constexpr std::size_t band_lookback = 40;
constexpr std::size_t mean_range_period = 50;
constexpr std::size_t short_range_period = 5;
constexpr std::size_t long_range_period = 20;

double last_or(const std::vector<double>& series, double fallback) {
  return series.empty() ? fallback : series.back();
}

double adx(std::span<const core::Candle> candles, const std::vector<double>& tr) {
  std::vector<double> plus_dm(candles.size(), 0.0);
  std::vector<double> minus_dm(candles.size(), 0.0);
  for (std::size_t i = 1; i < candles.size(); ++i) {
    const double up = candles[i].high - candles[i - 1].high;
    const double down = candles[i - 1].low - candles[i].low;
    if (up > down && up > 0.0) plus_dm[i] = up;
    if (down > up && down > 0.0) minus_dm[i] = down;
  }
  const std::vector<double> atr = math::wilder_smooth(tr, adx_period);
  const std::vector<double> pdm = math::wilder_smooth(plus_dm, adx_period);
  const std::vector<double> mdm = math::wilder_smooth(minus_dm, adx_period);
  const std::size_t len = std::min({atr.size(), pdm.size(), mdm.size()});
  std::vector<double> dx;
  dx.reserve(len);
  for (std::size_t k = 0; k < len; ++k) {
    if (!(atr[k] > 0.0)) continue;
    const double plus_di = pdm[k] / atr[k] * 100.0;
    const double minus_di = mdm[k] / atr[k] * 100.0;
    const double sum = plus_di + minus_di;
    if (sum > 0.0) dx.push_back(std::fabs(plus_di - minus_di) / sum * 100.0);
  }
  if (dx.size() < adx_period) return 25.0;
  return math::wilder_smooth(dx, adx_period).back();
}

double bandwidth_percentile(std::span<const core::Candle> candles) {
  std::vector<double> closes;
  closes.reserve(candles.size());
  for (const core::Candle& c : candles) closes.push_back(c.close);
  const std::vector<double> mid = math::sma(closes, band_period);
  const std::size_t first = mid.size() > band_lookback ? mid.size() - band_lookback : 0;
  std::vector<double> widths;
  widths.reserve(mid.size() - first);
  for (std::size_t k = first; k < mid.size(); ++k) {
    double squares = 0.0;
    for (std::size_t j = k; j < k + band_period; ++j) squares += (closes[j] - mid[k]) * (closes[j] - mid[k]);
    const double sigma = std::sqrt(squares / static_cast<double>(band_period));
    if (mid[k] > 0.0) widths.push_back(4.0 * sigma / mid[k] * 100.0);
  }
  if (widths.empty()) return 50.0;
  const double last = widths.back();
  const auto at_most = std::count_if(widths.begin(), widths.end(), [last](double w) { return w <= last; });
  return static_cast<double>(at_most) / static_cast<double>(widths.size()) * 100.0;
}

}  // namespace

RegimeMeasures regime_measures(std::span<const core::Candle> candles) {
  RegimeMeasures m;
  const std::vector<double> tr = math::true_range(candles);
  m.adx = adx(candles, tr);
  m.bandwidth_percentile = bandwidth_percentile(candles);
  const double atr14 = last_or(math::wilder_smooth(tr, adx_period), 0.0);
  const double mean50 = last_or(math::sma(tr, mean_range_period), 0.0);
  m.atr_ratio = mean50 > 0.0 ? atr14 / mean50 : 1.0;
  m.short_range = last_or(math::sma(tr, short_range_period), 0.0);
  m.long_range = last_or(math::sma(tr, long_range_period), 0.0);
  return m;
}

MarketRegime RegimeClassifier::candidate(const RegimeMeasures& m) const {
  // A sudden drop in range reads as a market going quiet, whatever the trend.
  if (m.long_range > 0.0 && m.short_range / m.long_range < 0.5) return MarketRegime::Ranging;
  if (m.adx > adx_trend) {
    return m.bandwidth_percentile > pctile_high ? MarketRegime::Volatile : MarketRegime::Trending;
  }
  if (m.adx < adx_weak || m.bandwidth_percentile < pctile_low || m.atr_ratio < min_ratio) {
    return MarketRegime::Ranging;
  }
  return MarketRegime::Trending;
}

MarketRegime RegimeClassifier::classify(std::span<const core::Candle> candles) {
  if (candles.size() < min_candles) return current;
  const MarketRegime next = candidate(regime_measures(candles));
  history.push_back(next);
  while (history.size() > confirm_len) history.pop_front();
  if (history.size() == confirm_len &&
      std::all_of(history.begin(), history.end(), [next](MarketRegime r) { return r == next; })) {
    current = next;
  }
  return current;
}

}  // namespace qz::engine

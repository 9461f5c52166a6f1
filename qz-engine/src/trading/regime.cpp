#include "qz_engine/trading/regime.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace qz::engine {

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

// Wilder's smoothing fed one value at a time; the same operations, in the
// same order, as math::wilder_smooth, so its last value matches bit for bit.
class Wilder {
public:
  explicit Wilder(std::size_t n) : n_(n), nf_(static_cast<double>(n)) {}
  void add(double v) {
    if (count_ < n_) {
      sum_ += v;
      if (++count_ == n_) s_ = sum_ / nf_;
      return;
    }
    ++count_;
    s_ = s_ - s_ / nf_ + v / nf_;
  }
  bool ready() const { return count_ >= n_; }
  double value() const { return s_; }

private:
  std::size_t n_;
  double nf_;
  std::size_t count_ = 0;
  double sum_ = 0.0;
  double s_ = 0.0;
};

// A moving sum updated as math::sma updates it (add the new value, then take
// the oldest away), so its last mean matches bit for bit.
class RollingMean {
public:
  explicit RollingMean(std::size_t n) : n_(n), nf_(static_cast<double>(n)) {}
  // `leaving` is the value n places back; read only once the window is full.
  void add(double v, double leaving) {
    if (count_ < n_) {
      sum_ += v;
      ++count_;
      return;
    }
    sum_ += v;
    sum_ -= leaving;
  }
  bool ready() const { return count_ >= n_; }
  double mean() const { return sum_ / nf_; }

private:
  std::size_t n_;
  double nf_;
  std::size_t count_ = 0;
  double sum_ = 0.0;
};

}  // namespace

// One walk over the candles. Every figure is the last value of a series the
// classifier once built whole (true range, three Wilder smoothings, the DX
// series and its smoothing, four moving means, the band widths); each is
// carried forward with the same operations in the same order, so the
// measures are the same bits without the series' allocations.
RegimeMeasures regime_measures(std::span<const core::Candle> candles) {
  RegimeMeasures m;
  const std::size_t n = candles.size();
  if (n == 0) return m;

  // True ranges of the last 64 candles, for the means that drop the oldest.
  constexpr std::size_t ring = 64;
  static_assert(ring > mean_range_period);
  std::array<double, ring> tr{};

  Wilder atr(adx_period);
  Wilder pdm(adx_period);
  Wilder mdm(adx_period);
  Wilder adx_smooth(adx_period);
  std::size_t dx_count = 0;
  RollingMean mean50(mean_range_period);
  RollingMean short_mean(short_range_period);
  RollingMean long_mean(long_range_period);
  RollingMean mid(band_period);

  // Band widths of the last `band_lookback` middle-band values only.
  const std::size_t mids = n >= band_period ? n - band_period + 1 : 0;
  const std::size_t first_width = mids > band_lookback ? mids - band_lookback : 0;
  std::array<double, band_lookback> widths{};
  std::size_t width_count = 0;

  for (std::size_t i = 0; i < n; ++i) {
    const core::Candle& c = candles[i];
    double t = 0.0;
    double plus = 0.0;
    double minus = 0.0;
    if (i == 0) {
      t = c.high - c.low;
    } else {
      const core::Candle& p = candles[i - 1];
      // fmax drops a NaN operand in favour of the other one.
      t = std::fmax(c.high - c.low, std::fabs(c.high - p.close));
      t = std::fmax(t, std::fabs(c.low - p.close));
      const double up = c.high - p.high;
      const double down = p.low - c.low;
      if (up > down && up > 0.0) plus = up;
      if (down > up && down > 0.0) minus = down;
    }
    tr[i % ring] = t;

    atr.add(t);
    pdm.add(plus);
    mdm.add(minus);
    if (atr.ready() && atr.value() > 0.0) {
      const double plus_di = pdm.value() / atr.value() * 100.0;
      const double minus_di = mdm.value() / atr.value() * 100.0;
      const double sum = plus_di + minus_di;
      if (sum > 0.0) {
        adx_smooth.add(std::fabs(plus_di - minus_di) / sum * 100.0);
        ++dx_count;
      }
    }

    mean50.add(t, i >= mean_range_period ? tr[(i - mean_range_period) % ring] : 0.0);
    short_mean.add(t, i >= short_range_period ? tr[(i - short_range_period) % ring] : 0.0);
    long_mean.add(t, i >= long_range_period ? tr[(i - long_range_period) % ring] : 0.0);

    mid.add(c.close, i >= band_period ? candles[i - band_period].close : 0.0);
    if (mid.ready() && i + 1 - band_period >= first_width) {
      const std::size_t k = i + 1 - band_period;
      const double middle = mid.mean();
      double squares = 0.0;
      for (std::size_t j = k; j < k + band_period; ++j) {
        squares += (candles[j].close - middle) * (candles[j].close - middle);
      }
      const double sigma = std::sqrt(squares / static_cast<double>(band_period));
      if (middle > 0.0) widths[width_count++] = 4.0 * sigma / middle * 100.0;
    }
  }

  if (dx_count >= adx_period) m.adx = adx_smooth.value();
  if (width_count > 0) {
    const double last = widths[width_count - 1];
    const auto at_most = std::count_if(widths.begin(), widths.begin() + static_cast<std::ptrdiff_t>(width_count),
                                       [last](double w) { return w <= last; });
    m.bandwidth_percentile = static_cast<double>(at_most) / static_cast<double>(width_count) * 100.0;
  }
  m.atr14 = atr.ready() ? atr.value() : 0.0;
  const double mean_range = mean50.ready() ? mean50.mean() : 0.0;
  m.atr_ratio = mean_range > 0.0 ? m.atr14 / mean_range : 1.0;
  m.short_range = short_mean.ready() ? short_mean.mean() : 0.0;
  m.long_range = long_mean.ready() ? long_mean.mean() : 0.0;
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
  return classify(candles.size(), regime_measures(candles));
}

MarketRegime RegimeClassifier::classify(std::size_t candle_count, const RegimeMeasures& m) {
  if (candle_count < min_candles) return current;
  const MarketRegime next = candidate(m);
  history.push_back(next);
  while (history.size() > confirm_len) history.pop_front();
  if (history.size() == confirm_len &&
      std::all_of(history.begin(), history.end(), [next](MarketRegime r) { return r == next; })) {
    current = next;
  }
  return current;
}

}  // namespace qz::engine

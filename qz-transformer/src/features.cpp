/*
 * Turns candles into rows of ten price, volume and volatility measures for the model. One pass
 * fills volumes and log returns, a second keeps a running 20-bar mean of closes, and a third
 * combines them into one clamped row per bar. Rows start at bar 20, so n candles give n - 20 rows
 * and the earlier bars only supply history.
 */
#include "qz_transformer/features.hpp"

#include <algorithm>
#include <cmath>

namespace qz::transformer {

namespace {

// An infinite value says nothing about its size, so it counts as 0, not 5.
double bounded(double raw) { return std::isfinite(raw) ? std::clamp(raw, -5.0, 5.0) : 0.0; }

// Tick volume wins over volume, and 1 stands in when neither is set. The floor of 1 keeps the log
// ratio of two bars finite at zero volume.
double volume_of(const core::Candle& c) {
  const double v = c.tick_volume ? *c.tick_volume : c.volume ? *c.volume : 1.0;
  return std::max(v, 1.0);
}

}  // namespace

std::optional<std::vector<FeatureRow>> extract_features(std::span<const core::Candle> candles) {
  const std::size_t n = candles.size();
  // The minimum must stay at 20 or more: the first sum reads 20 closes, and n - 20 would wrap
  // below that.
  if (n < kMinFeatureCandles) return std::nullopt;

  std::vector<double> v(n), r(n, 0.0), s(n, 0.0);
  for (std::size_t t = 0; t < n; ++t) {
    v[t] = volume_of(candles[t]);
    if (t > 0 && candles[t - 1].close > 0.0 && candles[t].close > 0.0) {
      r[t] = std::log(candles[t].close / candles[t - 1].close);
    }
  }
  double sum = 0.0;
  for (std::size_t t = 0; t < 20; ++t) sum += candles[t].close;
  s[19] = sum / 20.0;
  for (std::size_t t = 20; t < n; ++t) {
    sum += candles[t].close - candles[t - 20].close;
    s[t] = sum / 20.0;
  }

  const auto change = [](double now, double before) { return before > 0.0 ? now / before - 1.0 : 0.0; };
  std::vector<FeatureRow> rows;
  rows.reserve(n - 20);
  for (std::size_t t = 20; t < n; ++t) {
    const core::Candle& k = candles[t];
    const double c = k.close, o = k.open, h = k.high, l = k.low;
    const double p = std::max(c, 1e-10);
    double mean = 0.0;
    for (std::size_t i = t - 9; i <= t; ++i) mean += r[i];
    mean /= 10.0;
    double squares = 0.0;
    // Population deviation of the ten returns ending at t, which for bar 20 are r[11] to r[20].
    for (std::size_t i = t - 9; i <= t; ++i) squares += (r[i] - mean) * (r[i] - mean);
    const FeatureRow raw{
        r[t],
        (h - l) / p,
        (c - o) / p,
        (h - std::max(o, c)) / p,
        (std::min(o, c) - l) / p,
        v[t - 1] > 0.0 ? std::log(v[t] / v[t - 1]) : 0.0,
        s[t] > 0.0 ? c / s[t] - 1.0 : 0.0,
        change(c, candles[t - 5].close),
        change(c, candles[t - 20].close),
        std::sqrt(squares / 10.0),
    };
    FeatureRow row{};
    std::transform(raw.begin(), raw.end(), row.begin(), bounded);
    rows.push_back(row);
  }
  return rows;
}

}  // namespace qz::transformer

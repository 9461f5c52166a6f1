/*
 * Derives the scale for a wave analysis from candles and turns a finished count into a market
 * state. The threshold, the ATR and the minutes per bar come from the candle data alone. Once an
 * impulse is counted, attach_post_w5_correction looks at the pivots after wave 5 and may advance
 * the count into B or C. market_state then reads that same count, so the attachment has to run
 * first for the B and C cases to see the correction. The functions that take n clamp it to the
 * candles present and read only that prefix.
 */
#include "qz_indicators/elliott_wave/wave_state.hpp"

#include "qz_indicators/elliott_wave/correction.hpp"
#include "qz_indicators/elliott_wave/impulse_counter.hpp"
#include "qz_indicators/toolkit.hpp"

#include "qz_core/math.hpp"
#include "qz_core/time.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qz::indicators {

double analysis_threshold(std::span<const core::Candle> candles, std::size_t n, double given) {
  // NaN is let through explicitly because it fails the comparison; without that test it would be
  // replaced by a derived threshold.
  if (given >= 0.0005 || std::isnan(given)) return given;
  n = std::min(n, candles.size());
  const auto atr = recent_atr(candles, n);
  const std::size_t m = std::min<std::size_t>(n, 50);
  double sum = 0.0;
  for (std::size_t i = n - m; i < n; ++i) sum += candles[i].close;
  const double mean = m == 0 ? 0.0 : sum / static_cast<double>(m);
  // The negated comparison also catches a NaN mean, so bad closes end in the fixed fallback
  // instead of in the division.
  if (!atr || !(mean >= kEps)) return 0.003;
  // Three ATRs as a fraction of the mean close: ATR 2 at a mean of 400 gives 0.015, while ATR 0.1
  // gives 0.00075 and is raised to 0.001.
  return std::clamp(3.0 * *atr / mean, 0.001, 0.05);
}

double analysis_atr(std::span<const core::Candle> candles, std::size_t n) {
  n = std::min(n, candles.size());
  const double atr = recent_atr(candles, n).value_or(0.0);
  if (!(atr > 0.0)) return atr;
  const std::size_t w = std::min<std::size_t>(n, 200);
  // The first range of the window has no bar before it inside the window.
  std::vector<double> ranges = core::math::true_range(candles.subspan(n - w, w));
  ranges.erase(ranges.begin());
  // std::sort needs a strict ordering, which NaN breaks, so non-finite ranges go before the median
  // is taken.
  std::erase_if(ranges, [](double r) { return !std::isfinite(r); });
  if (ranges.empty()) return atr;
  std::sort(ranges.begin(), ranges.end());
  const std::size_t h = ranges.size() / 2;
  const double median = ranges.size() % 2 == 1 ? ranges[h] : (ranges[h - 1] + ranges[h]) / 2.0;
  // A few huge bars can inflate the ATR but hardly move the median, so the ATR is capped: 12 with
  // a median range of 2 becomes 10. A zero median gives no usable cap and leaves the ATR alone.
  return median > 0.0 ? std::min(atr, 5.0 * median) : atr;
}

void attach_post_w5_correction(WaveCount& count, std::span<const ZigzagPivot> pivots,
                               std::span<const core::Candle> candles, std::size_t n) {
  n = std::min(n, candles.size());
  if (!count.impulse || n == 0) return;
  const std::size_t last = n - 1;
  const WavePivot& w5 = count.impulse->points[5];
  // At least three bars must follow wave 5: with the last bar at 99, a wave 5 at 96 passes and one
  // at 97 does not.
  if (!(w5.index + 2 < last)) return;
  // Taking everything from the first later pivot onward relies on the pivots being sorted by
  // index.
  auto after = std::find_if(pivots.begin(), pivots.end(), [&](const ZigzagPivot& p) { return p.index > w5.index; });
  const std::span<const ZigzagPivot> tail(after, pivots.end());
  // Two pivots can only be a provisional A and B, hence the low confidence and valid = false. With
  // fewer than two the count stays as it was.
  if (tail.size() == 2) {
    count.correction = CorrectionCount{
        .points = {WavePivot{tail[0].price, tail[0].index, ElliottLabel::WA, tail[0].is_high},
                   WavePivot{tail[1].price, tail[1].index, ElliottLabel::WB, tail[1].is_high}},
        .confidence = 0.3,
        .valid = false,
        .pattern = CorrectivePattern::Unknown};
    count.current_wave = ElliottLabel::WB;
    count.completion_pct = 0.7;
  } else if (tail.size() >= 3) {
    count.correction = classify_correction(tail, count.trend, CandleRun{candles, n}, w5.price);
    const auto& points = count.correction->points;
    // The count moves to C only when the last classified point lies before the last bar. Otherwise
    // the correction is stored but the current wave and completion keep their values.
    if (points.size() >= 3 && points.back().index < last) {
      count.current_wave = ElliottLabel::WC;
      count.completion_pct = 0.9;
    }
  }
}

std::int64_t bar_minutes(std::span<const core::Candle> candles, std::size_t n) {
  n = std::min(n, candles.size());
  if (n < 2) return 1;
  // Only the last two candles are compared, so a gap between them counts as the bar length.
  // Spacing under a minute, or times out of order, yields 1.
  const std::int64_t seconds = core::to_unix(candles[n - 1].time) - core::to_unix(candles[n - 2].time);
  return std::max<std::int64_t>(1, seconds / 60);
}

namespace {

// The zone of a pullback from the leg a -> b: its 0.618 and 0.7 retracements.
MarketState zone_state(ElliottLabel wave, double a, double b, double close) {
  // For a rise from 100 to 200 the levels are 138.2 and 130; for a fall from 200 to 100 they are
  // 161.8 and 170. The order flips with the leg's direction, which is why the zone takes min and
  // max.
  const double l618 = b - 0.618 * (b - a), l700 = b - 0.7 * (b - a);
  MarketState s{.wave_label = wave, .zone_low = std::min(l618, l700), .zone_high = std::max(l618, l700)};
  if (s.zone_low <= close && close <= s.zone_high) {
    s.kind = MarketStateKind::Trigger;
    s.sweep_target = l700;
  } else {
    s.kind = MarketStateKind::Correction;
  }
  return s;
}

}  // namespace

// Corrective waves are measured against the leg they retrace, trend waves become a plain Trade
// state, and the remaining labels yield the default state.
MarketState market_state(const std::optional<WaveCount>& count, double close) {
  if (!count || !count->impulse) return MarketState{};
  const auto& w = count->impulse->points;
  const ElliottLabel wave = count->current_wave;
  switch (wave) {
    case ElliottLabel::W2: return zone_state(wave, w[0].price, w[1].price, close);
    case ElliottLabel::W4: return zone_state(wave, w[2].price, w[3].price, close);
    case ElliottLabel::WA: return zone_state(wave, w[4].price, w[5].price, close);
    case ElliottLabel::WB:
      // Wave B retraces the leg from the end of wave 5 to the first correction point, so without
      // that point there is no zone to build.
      if (!count->correction || count->correction->points.empty()) return MarketState{};
      return zone_state(wave, w[5].price, count->correction->points.front().price, close);
    case ElliottLabel::W3:
    case ElliottLabel::W5:
    case ElliottLabel::WC: return MarketState{.kind = MarketStateKind::Trade, .wave_label = wave};
    case ElliottLabel::W0:
    case ElliottLabel::W1:
    case ElliottLabel::WX: break;
  }
  return MarketState{};
}

}  // namespace qz::indicators

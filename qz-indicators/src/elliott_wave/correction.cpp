/*
 * Names the pattern of a correction from its pivots and rates how sure that reading is.
 * classify_correction labels the first three points, tries the multiple zigzags before the
 * three-swing patterns, and may then change a flat into a zigzag or back by the swings
 * count_sub_pivots finds inside the first two spans. The confidence comes last because it depends
 * on the final pattern.
 */
#include "qz_indicators/elliott_wave/correction.hpp"

#include "qz_indicators/toolkit.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qz::indicators {

namespace {

double price(std::span<const ZigzagPivot> p, std::size_t k) { return p[k].price; }

// Two or three zigzags joined by X waves, read from seven (eleven) points.
std::optional<CorrectivePattern> multiple_zigzag(std::span<const ZigzagPivot> p) {
  // Needs at least three points, since these reads come before the size test; classify_correction
  // returns earlier when it has fewer.
  const double a = price(p, 0), c = price(p, 2);
  if (p.size() < 7 || std::fabs(a - c) < kEps) return std::nullopt;
  // The X wave measured against the net move of the first zigzag. From 100 to 80 and back to 90 it
  // is 10 / 20 = 0.5, inside the accepted 0.3 to 0.85.
  const double x = std::fabs(price(p, 3) - c) / std::fabs(a - c);
  const bool double_zigzag = x >= 0.3 && x <= 0.85 && (price(p, 6) - price(p, 4)) * (c - a) > 0 &&
                             std::fabs(price(p, 4) - price(p, 6)) <= 1.05 * std::fabs(a - c);
  if (!double_zigzag) return std::nullopt;
  // The positive product means the third zigzag runs the same way as the first. The second X wave
  // and the third zigzag may each be at most 5% longer than the one before.
  if (p.size() >= 11 && (price(p, 10) - price(p, 8)) * (c - a) > 0 &&
      std::fabs(price(p, 7) - price(p, 6)) <= 1.05 * std::fabs(price(p, 3) - c) &&
      std::fabs(price(p, 8) - price(p, 10)) <= 1.05 * std::fabs(price(p, 4) - price(p, 6))) {
    return CorrectivePattern::TripleZigzag;
  }
  return CorrectivePattern::DoubleZigzag;
}

CorrectivePattern three_swings(double a, double b, double c, WaveDirection direction, std::optional<double> origin) {
  if (std::fabs(b - c) < kEps) return CorrectivePattern::Unknown;
  // Compares the swing from a to b with the one from b to c. For 90, 96, 84 it is 6 / 12 = 0.5,
  // which leaves the zigzag tests below to decide; for 90, 99, 89 it is 0.9, an expanded flat.
  const double r = std::fabs((b - a) / (b - c));
  if (r > 0.85) return CorrectivePattern::IrregularExpanded;
  if (r >= 0.6) return CorrectivePattern::Flat;
  if (r < 0.25) return CorrectivePattern::Unknown;
  // The correction of a bullish impulse falls, so its last point has to end below a; a bearish one
  // is mirrored.
  const bool beyond = direction == WaveDirection::Bullish ? c < a : c > a;
  bool long_c = false;
  if (origin) {
    // Only with the origin is the length of wave A known; wave C then has to be 1 to 1.236 times
    // as long, unless wave A is practically zero.
    const double wave_a = std::fabs(a - *origin), wave_c = std::fabs(b - c);
    long_c = wave_a < kEps || (wave_a <= wave_c && wave_c <= 1.236 * wave_a);
  } else {
    long_c = std::fabs(b - a) < kEps || std::fabs(b - c) >= 0.618 * std::fabs(b - a);
  }
  return beyond && long_c ? CorrectivePattern::SimpleZigzag : CorrectivePattern::Unknown;
}

double confidence(CorrectivePattern pattern, double a, double b, double c) {
  switch (pattern) {
    case CorrectivePattern::SimpleZigzag: {
      const double ab = std::fabs(a - b), bc = std::fabs(b - c);
      if (ab > kEps && bc >= 0.9 * ab) return 0.75;
      if (ab > kEps && bc >= 0.618 * ab) return 0.65;
      return 0.55;
    }
    case CorrectivePattern::Flat:
    case CorrectivePattern::IrregularExpanded: return 0.7;
    case CorrectivePattern::DoubleZigzag: return 0.65;
    case CorrectivePattern::TripleZigzag: return 0.6;
    default: return 0.4;
  }
}

// Without the cap a count of 300 would wrap to 44 in eight bits; here it is stored as 255.
std::uint8_t capped(std::size_t count) { return static_cast<std::uint8_t>(std::min<std::size_t>(count, 255)); }

}  // namespace

std::size_t count_sub_pivots(std::span<const core::Candle> candles, std::size_t n, std::size_t from, std::size_t to) {
  n = std::min(n, candles.size());
  // Spans of fewer than five candles, and reversed or out-of-range ones, give 0, which
  // classify_correction takes as no evidence.
  if (from >= to || to >= n || to - from <= 3) return 0;
  const auto leg = candles.subspan(from, to - from + 1);
  double hi = leg.front().high, lo = leg.front().low;
  for (const auto& c : leg) {
    hi = std::max(hi, c.high);
    lo = std::min(lo, c.low);
  }
  const double mid = (hi + lo) / 2.0;
  if (hi - lo < kEps || mid < kEps) return 0;
  // A fifth of the leg's range relative to its middle, kept within 0.05% and 2%. From 100 to 110
  // it is 2 / 105, about 0.019; from 80 to 120 it would be 0.08 and is cut to 0.02.
  const double threshold = std::clamp(0.2 * (hi - lo) / mid, 0.0005, 0.02);
  return zigzag_pivots(leg, leg.size(), threshold).size();
}

CorrectionCount classify_correction(std::span<const ZigzagPivot> points, WaveDirection direction,
                                    std::optional<CandleRun> candles, std::optional<double> origin) {
  static constexpr ElliottLabel kLabels[] = {ElliottLabel::WA, ElliottLabel::WB, ElliottLabel::WC};
  CorrectionCount out{.valid = true};
  for (std::size_t k = 0; k < std::min<std::size_t>(3, points.size()); ++k) {
    out.points.push_back(WavePivot{points[k].price, points[k].index, kLabels[k], points[k].is_high});
  }
  // One or two points still give a valid result, with the labels set so far and the pattern left
  // at its default.
  if (points.size() < 3) {
    out.confidence = confidence(out.pattern, 0, 0, 0);
    return out;
  }
  const double a = price(points, 0), b = price(points, 1), c = price(points, 2);
  out.pattern = multiple_zigzag(points).value_or(three_swings(a, b, c, direction, origin));

  std::optional<double> reshaped_confidence;
  if (candles) {
    const std::size_t f = count_sub_pivots(candles->candles, candles->n, points[0].index, points[1].index);
    const std::size_t g = count_sub_pivots(candles->candles, candles->n, points[1].index, points[2].index);
    out.a_sub_pivots = capped(f);
    out.b_sub_pivots = capped(g);
    // The inner swings can tell a zigzag (5-3-5) from a flat (3-3-5).
    if (f > 0 && g > 0) {
      const bool g_small = g >= 2 && g <= 4;
      // With f = 5 and g = 3 a flat becomes a zigzag; with f = 3 and g = 3 a zigzag becomes a
      // flat. Other patterns keep their name whatever the counts.
      if (out.pattern == CorrectivePattern::Flat && f >= 4 && g_small) {
        out.pattern = CorrectivePattern::SimpleZigzag;
      } else if (out.pattern == CorrectivePattern::SimpleZigzag && f >= 2 && f <= 3 && g_small) {
        out.pattern = CorrectivePattern::Flat;
        reshaped_confidence = 0.7;
      }
    }
  }
  out.confidence = reshaped_confidence.value_or(confidence(out.pattern, a, b, c));
  return out;
}

}  // namespace qz::indicators

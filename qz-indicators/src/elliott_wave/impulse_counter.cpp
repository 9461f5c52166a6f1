/*
 * Finds the best five-wave impulse in a candle series and says where the newest bar stands in it.
 * Zigzag pivots are grouped into six-point candidates in both directions, and each one passes the
 * impulse rules or a narrower exception for diagonals. The survivors are ranked by Fibonacci
 * guidelines plus a bonus for being recent. The winner then gets its trend, its diagonal flags and
 * its current wave.
 */
#include "qz_indicators/elliott_wave/impulse_counter.hpp"

#include "qz_indicators/elliott_wave/fib_rules.hpp"
#include "qz_indicators/toolkit.hpp"
#include "qz_indicators/waves/zigzag_pivots.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace qz::indicators {

namespace {

bool bullish(const ImpulseValidation& c) { return c.direction == WaveDirection::Bullish; }

double price(const ImpulseValidation& c, std::size_t k) { return c.points[k].price; }
double bar(const ImpulseValidation& c, std::size_t k) { return static_cast<double>(c.points[k].index); }

// W4 at or beyond W1 against the count's direction.
bool overlaps(const ImpulseValidation& c) { return bullish(c) ? price(c, 4) <= price(c, 1) : price(c, 4) >= price(c, 1); }

struct Lengths {
  double l1, l3, l5;
};

Lengths lengths(const ImpulseValidation& c) {
  return {labelled_length(c.points, ElliottLabel::W0, ElliottLabel::W1),
          labelled_length(c.points, ElliottLabel::W2, ElliottLabel::W3),
          labelled_length(c.points, ElliottLabel::W4, ElliottLabel::W5)};
}

// Fails only when wave 3 is shorter than wave 1 and wave 5 is at most 0.618 of wave 3. Lengths of
// 10, 8 and 6 pass, since 6 is above 4.94.
bool diagonal_lengths(const Lengths& l) { return l.l3 >= l.l1 || l.l5 > 0.618 * l.l3; }

// The pivot put in front when the kept swings start on the wrong side: the
// extreme of the bars before the first kept pivot. NaN prices are skipped.
std::optional<ZigzagPivot> leading_extreme(std::span<const core::Candle> candles, std::size_t end, bool high) {
  std::optional<ZigzagPivot> best;
  for (std::size_t i = 0; i < end; ++i) {
    const double v = high ? candles[i].high : candles[i].low;
    if (std::isnan(v)) continue;
    // First occurrence of the lowest low, last occurrence of the highest high.
    if (!best || (high ? v >= best->price : v < best->price)) best = ZigzagPivot{i, v, high};
  }
  return best;
}

// A cheap filter before the rules. The second alternative lets through a W5 that stops short of
// W3, as long as it lies beyond W4.
bool passes_prefilter(const ImpulseValidation& c) {
  const double w0 = price(c, 0), w1 = price(c, 1), w3 = price(c, 3), w4 = price(c, 4), w5 = price(c, 5);
  if (bullish(c)) return (w0 < w1 && w1 < w3 && w3 < w5) || w5 > w4;
  return (w5 < w3 && w3 < w1 && w1 < w0) || w5 < w4;
}

// The flag p is the kind of pivot that opens the count: a low for bullish candidates, a high for
// bearish ones. The kept pivots must not be empty; count_impulse passes at least five.
std::vector<ImpulseValidation> candidates(std::span<const core::Candle> candles, std::size_t n,
                                          std::span<const ZigzagPivot> kept, bool p) {
  std::vector<ZigzagPivot> list;
  list.reserve(kept.size() + 1);
  // With an extreme from the earlier bars in front, the first kept pivot can serve as W1 and not
  // only as a later point. The search stops before that pivot to keep the list in time order.
  if (kept.front().is_high != p) {
    if (auto lead = leading_extreme(candles, std::min(n, kept.front().index), p)) list.push_back(*lead);
  }
  list.insert(list.end(), kept.begin(), kept.end());

  std::vector<ImpulseValidation> out;
  for (std::size_t j = 0; j + 1 < list.size(); ++j) {
    if (list[j].is_high != p) continue;
    ImpulseValidation c{.direction = p ? WaveDirection::Bearish : WaveDirection::Bullish};
    std::size_t taken = 0;
    bool expected = p;
    // Each start takes the next pivot of the expected kind and passes over repeats of the same
    // kind. Starts that run out before six points are dropped.
    for (std::size_t k = j; k < list.size() && taken < 6; ++k) {
      if (list[k].is_high != expected) continue;
      // The cast needs the labels W0 to W5 to have the enum values 0 to 5.
      c.points[taken] = WavePivot{list[k].price, list[k].index, static_cast<ElliottLabel>(taken), list[k].is_high};
      ++taken;
      expected = !expected;
    }
    if (taken == 6 && passes_prefilter(c)) out.push_back(std::move(c));
  }
  return out;
}

// The rules, with one way out: a count whose only fault is the wave-4
// overlap is kept as a diagonal when its lengths allow one.
bool validate(ImpulseValidation& c) {
  c.violations = validate_impulse_rules(c);
  if (c.violations.empty()) return true;
  // Exactly one violation is tolerated, and it must be the wave-4 overlap, recognised by its
  // message text.
  if (c.violations.size() != 1 || c.violations.front().find("Rule 2") == std::string::npos) return false;
  const Lengths l = lengths(c);
  if (!overlaps(c) || !diagonal_lengths(l)) return false;
  const bool rule1 = bullish(c) ? price(c, 2) > price(c, 0) : price(c, 2) < price(c, 0);
  const bool rule3 = !(l.l3 < l.l1 && l.l3 < l.l5);
  if (!rule1 || !rule3) return false;
  // An accepted diagonal leaves here with no violations listed; count_impulse works out again from
  // the shape whether it is one.
  c.violations.clear();
  return true;
}

// A diagonal must converge: wave 5 not far beyond the line through W1 and
// W3, and the two boundary lines not opening apart.
bool passes_wedge(const ImpulseValidation& c) {
  const double w1 = price(c, 1), w2 = price(c, 2), w3 = price(c, 3), w4 = price(c, 4), w5 = price(c, 5);
  const double i1 = bar(c, 1), i2 = bar(c, 2), i3 = bar(c, 3), i4 = bar(c, 4), i5 = bar(c, 5);
  if (i3 - i1 < kEps) return false;
  const double su = (w3 - w1) / (i3 - i1);
  // The W1 to W3 line is extended to the bar of W5. With 110 at bar 10 and 120 at bar 20, bar 30
  // projects to 130, and a bullish W5 may reach 130.5.
  const double projected = w3 + su * (i5 - i3);
  if (bullish(c) ? w5 > projected + 0.05 * std::fabs(w3 - w1) : w5 < projected - 0.05 * std::fabs(w1 - w3)) {
    return false;
  }
  if (i4 - i2 >= kEps) {
    const double sl = (w4 - w2) / (i4 - i2);
    // The lines count as opening only if their slopes differ by at least half of the W1 to W3
    // slope. In a bullish count with a slope of 1, a W2 to W4 slope of 0.6 passes and 0.5 does
    // not.
    const bool apart = std::fabs(su - sl) >= 0.5 * std::fabs(su);
    if (bullish(c) ? su >= sl && apart : su <= sl && apart) return false;
  }
  return true;
}

// Where the market stands in the count at the newest bar.
void place_current_wave(WaveCount& count, std::span<const core::Candle> candles, std::size_t n) {
  const ImpulseValidation& c = *count.impulse;
  const std::size_t last = n - 1;
  const std::uint64_t i5 = c.points[5].index;
  // From the third bar after W5 on, the market is placed in WA. Adding to i5 avoids an unsigned
  // wrap when the series is short.
  if (i5 + 2 < last) {
    count.current_wave = ElliottLabel::WA;
    count.completion_pct = 0.0;
    return;
  }
  const double at = static_cast<double>(last);
  for (std::size_t k = 1; k <= 5; ++k) {
    // The first point at or after the newest bar ends the leg the market is in. If W5 is already
    // past, no step matches and the block after the loop decides.
    if (c.points[k].index < last) continue;
    const double from = bar(c, k - 1), to = bar(c, k);
    double completion = 1.0;
    if (k == 1) {
      if (to > from) completion = std::min((at - from) / (to - from), 1.0);
    } else if (to != from) {
      completion = std::min(std::max(at - from, 0.0) / (to - from), 1.0);
    }
    count.current_wave = static_cast<ElliottLabel>(k);
    count.completion_pct = completion;
    break;
  }
  if (i5 < last && last <= i5 + 2) {
    const double w0 = price(c, 0), w5 = price(c, 5), close = candles[last].close;
    // One or two bars after W5 the close decides. For an impulse from 100 to 150, a close of 149.8
    // is a 0.4% pullback and still W5, while 145 gives WA at 0.1.
    const double r = std::fabs(w5 - w0) >= kEps ? (w5 - close) / (w5 - w0) : 0.0;
    if (std::fabs(r) <= 0.01) {
      count.current_wave = ElliottLabel::W5;
      count.completion_pct = 1.0;
    } else {
      count.current_wave = ElliottLabel::WA;
      count.completion_pct = std::clamp(r, 0.0, 1.0);
    }
  }
}

}  // namespace

// A plain average of up to 14 true ranges. Two bars are the minimum because each range needs the
// previous close, and k never exceeds n - 1, so the loop does not read before the first candle.
std::optional<double> recent_atr(std::span<const core::Candle> candles, std::size_t n) {
  n = std::min(n, candles.size());
  const std::size_t m = std::min<std::size_t>(n, 50);
  if (m < 2) return std::nullopt;
  const std::size_t k = std::min<std::size_t>(14, m - 1);
  double sum = 0.0;
  for (std::size_t i = n - k; i < n; ++i) {
    const core::Candle& c = candles[i];
    const double prev = candles[i - 1].close;
    sum += std::fmax(c.high - c.low, std::fmax(std::fabs(c.high - prev), std::fabs(c.low - prev)));
  }
  return sum / static_cast<double>(k);
}

bool is_diagonal_shape(const ImpulseValidation& impulse) {
  if (!overlaps(impulse)) return false;
  const Lengths l = lengths(impulse);
  if (l.l3 >= 1.618 * l.l1) return l.l3 >= l.l1;
  return l.l5 > 0.618 * l.l3 || l.l3 >= l.l1;
}

std::optional<WaveCount> count_impulse(std::span<const core::Candle> candles, std::size_t n,
                                       std::size_t lookback_pivots, double threshold) {
  n = std::min(n, candles.size());
  const auto pivots = zigzag_pivots(candles, n, threshold);
  // Five pivots suffice because candidates() can add a sixth in front.
  if (pivots.size() < 5) return std::nullopt;
  const std::size_t keep = std::min(pivots.size(), lookback_pivots);
  if (keep < 5) return std::nullopt;
  const std::span<const ZigzagPivot> kept = std::span(pivots).last(keep);

  std::optional<ImpulseValidation> best;
  double best_score = -std::numeric_limits<double>::infinity();
  // Bullish candidates come first and a later score must be strictly higher, so a tie keeps the
  // earlier one.
  for (const bool p : {false, true}) {
    for (ImpulseValidation& c : candidates(candles, n, kept, p)) {
      if (!validate(c)) continue;
      double score = guideline_score(c.points);
      // The convergence test applies only to counts with the overlap; ordinary impulses skip it.
      if (overlaps(c) && diagonal_lengths(lengths(c)) && !passes_wedge(c)) continue;
      const std::uint64_t mid = (c.points[0].index + c.points[5].index) / 2;
      // Recent counts gain up to 0.2: a middle bar of 450 out of 500 adds 0.18. Next to a
      // guideline score of at most 0.30, this can outweigh better proportions.
      score += 0.2 * (static_cast<double>(mid) / static_cast<double>(n));
      if (score > best_score) {
        best_score = score;
        c.score = score;
        c.valid = true;
        best = std::move(c);
      }
    }
  }
  if (!best) return std::nullopt;

  WaveCount count;
  count.trend = best->direction;
  count.is_diagonal = is_diagonal_shape(*best);
  count.short_term_only = overlaps(*best) && !count.is_diagonal;
  // The trend and the flags are read from best before it is moved away, and place_current_wave
  // needs the impulse already in the count.
  count.impulse = std::move(best);
  place_current_wave(count, candles, n);
  return count;
}

}  // namespace qz::indicators

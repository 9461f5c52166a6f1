/*
 * Turns wave pivots into Fibonacci price levels, a list of broken impulse rules and a guideline
 * score. The level functions work on bare prices and use signed leg lengths, so one formula serves
 * rising and falling legs. The rule check reads pivots by position for the price tests and by
 * label for the wave lengths, and an empty result means the count passed. The score rewards common
 * proportions but rejects nothing. No state is kept between calls.
 */
#include "qz_indicators/elliott_wave/fib_rules.hpp"

#include "qz_indicators/toolkit.hpp"

#include <cmath>
#include <optional>

namespace qz::indicators {

namespace {

struct Rung {
  double ratio;
  const char* label;
};

constexpr Rung kRetracements[] = {{0.236, "23.6%"}, {0.382, "38.2%"}, {0.5, "50.0%"},  {0.618, "61.8%"},
                                  {0.707, "70.7%"}, {0.786, "78.6%"}, {0.886, "88.6%"}};

constexpr Rung kExpansions[] = {{0.618, "61.8% expansion"},  {1.0, "100.0% expansion"},   {1.236, "123.6% expansion"},
                                {1.382, "138.2% expansion"}, {1.618, "161.8% expansion"}, {2.0, "200.0% expansion"},
                                {2.618, "261.8% expansion"}, {3.618, "361.8% expansion"}};

}  // namespace

// A label that no pivot carries gives 0.0, the same result as two pivots at one price, so callers
// cannot tell the two apart. The sign is dropped, which lets the length rules ignore direction.
double labelled_length(const std::array<WavePivot, 6>& points, ElliottLabel from, ElliottLabel to) {
  // The first pivot carrying each label.
  const auto first = [&points](ElliottLabel label) -> std::optional<double> {
    for (const auto& p : points) {
      if (p.label == label) return p.price;
    }
    return std::nullopt;
  };
  const auto a = first(from);
  const auto b = first(to);
  if (!a || !b) return 0.0;
  return std::fabs(*b - *a);
}

// Levels are measured back from b towards a: for a = 100 and b = 200 the 38.2% level is 161.8, and
// with the two swapped it is 138.2.
std::vector<WaveFibLevel> fib_retracements(double a, double b) {
  std::vector<WaveFibLevel> out;
  out.reserve(std::size(kRetracements));
  for (const auto& r : kRetracements) out.push_back({r.label, b - (b - a) * r.ratio, r.ratio});
  return out;
}

// The leg a to b is projected from c, so 100, 150 and 120 give 120 + 50 * 1.618 = 200.9 at the
// 161.8% level.
std::vector<WaveFibLevel> fib_expansions(double a, double b, double c) {
  std::vector<WaveFibLevel> out;
  out.reserve(std::size(kExpansions));
  for (const auto& r : kExpansions) out.push_back({r.label, c + (b - a) * r.ratio, r.ratio});
  return out;
}

std::vector<std::string> validate_impulse_rules(const std::array<WavePivot, 6>& points, WaveDirection direction) {
  const bool bullish = direction == WaveDirection::Bullish;
  // Strictly beyond in the count's direction; equal prices break a rule.
  const auto beyond = [bullish](double x, double y) { return bullish ? x > y : x < y; };
  const double w0 = points[0].price, w1 = points[1].price, w2 = points[2].price, w3 = points[3].price,
               w4 = points[4].price;
  std::vector<std::string> out;
  if (!beyond(w2, w0)) out.emplace_back("Rule 1: Wave 2 retraces more than 100% of Wave 1");
  // The counter's validate() searches for the text "Rule 2" to recognise a possible diagonal, so
  // that prefix must stay in this message and out of the others.
  if (!beyond(w4, w1)) out.emplace_back("Rule 2: Wave 4 enters Wave 1 price territory (not a diagonal)");
  const double len1 = labelled_length(points, ElliottLabel::W0, ElliottLabel::W1);
  const double len3 = labelled_length(points, ElliottLabel::W2, ElliottLabel::W3);
  const double len5 = labelled_length(points, ElliottLabel::W4, ElliottLabel::W5);
  // Wave 3 must be strictly shorter than both others to fail; a tie with either one passes.
  if (len3 < len1 && len3 < len5) out.emplace_back("Rule 3: Wave 3 is the shortest impulse wave");
  if (!beyond(w3, w1)) {
    out.emplace_back("Rule 3b: Wave 3 did not break Wave 1 (truncated impulse — invalid 5-wave count)");
  }
  return out;
}

std::vector<std::string> validate_impulse_rules(const ImpulseValidation& count) {
  return validate_impulse_rules(count.points, count.direction);
}

double guideline_score(const std::array<WavePivot, 6>& points) {
  const double w0 = points[0].price, w1 = points[1].price, w2 = points[2].price, w3 = points[3].price,
               w4 = points[4].price, w5 = points[5].price;
  // The four parts add up to at most 0.30: 0.10 each for wave 2 and wave 3, 0.05 each for wave 4
  // and wave 5.
  double score = 0.0;
  const double d1 = w1 - w0;
  if (std::fabs(d1) >= kEps) {
    // Dividing by the signed wave 1 keeps the ratio positive for a normal pullback in both
    // directions: 100, 110, 104 gives 0.6 and earns 0.10.
    const double r2 = (w1 - w2) / d1;
    if (r2 >= 0.5 && r2 <= 0.7) {
      score += 0.10;
    } else if (r2 >= 0.382 && r2 <= 0.786) {
      score += 0.05;
    }
    const double x3 = (w3 - w2) / d1;
    if (x3 >= 1.618) {
      score += 0.10;
    } else if (x3 >= 1.0) {
      score += 0.05;
    }
  }
  const double d3 = w3 - w2;
  if (std::fabs(d3) >= kEps) {
    const double r4 = (w3 - w4) / d3;
    if (r4 >= 0.382 && r4 <= 0.5) {
      score += 0.05;
    } else if (r4 >= 0.236 && r4 <= 0.618) {
      score += 0.02;
    }
  }
  if (std::fabs(d1) > kEps) {
    const double q5 = std::fabs((w5 - w4) / d1);
    if (q5 >= 0.8 && q5 <= 1.2) score += 0.05;
  }
  return score;
}

}  // namespace qz::indicators

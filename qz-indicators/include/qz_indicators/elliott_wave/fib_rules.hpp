#pragma once

// Fibonacci ladders of a swing, the three Elliott rules of an impulse and the
// guideline score that ranks counts by their wave proportions.

#include "qz_indicators/elliott_wave/records.hpp"

#include <array>
#include <string>
#include <vector>

namespace qz::indicators {

// The retracements of the move a -> b, ratios 0.236 .. 0.886 (0.707 and
// 0.886 included, 1.0 not), lowest ratio first.
std::vector<WaveFibLevel> fib_retracements(double a, double b);

// The projections of the move a -> b from c, ratios 0.618 .. 3.618.
std::vector<WaveFibLevel> fib_expansions(double a, double b, double c);

// One text per broken rule, in rule order; empty when all hold. Rules 1, 2
// and 3b read the points by position, rule 3 by label.
std::vector<std::string> validate_impulse_rules(const std::array<WavePivot, 6>& points, WaveDirection direction);
std::vector<std::string> validate_impulse_rules(const ImpulseValidation& count);

// |price(to) - price(from)| of the first points carrying the two labels; 0
// when one of them is missing.
double labelled_length(const std::array<WavePivot, 6>& points, ElliottLabel from, ElliottLabel to);

// Within [0, 0.30]: how close the wave proportions of W0 .. W5 sit to the
// usual Fibonacci ratios.
double guideline_score(const std::array<WavePivot, 6>& points);

}  // namespace qz::indicators

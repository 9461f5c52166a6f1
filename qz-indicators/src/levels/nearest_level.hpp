#pragma once

// The nearest-level rule of the price-level strategies.

#include <cmath>
#include <cstddef>
#include <span>

namespace qz::indicators::levels {

struct NamedLevel {
  const char* name;
  double value;
};

// Position of the level nearest the close, in the order given; a later level
// takes over only when strictly nearer, so the earlier one wins a tie.
inline std::size_t nearest_level(std::span<const NamedLevel> levels, double close) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < levels.size(); ++i) {
    if (std::abs(close - levels[i].value) < std::abs(close - levels[best].value)) best = i;
  }
  return best;
}

// Only the nearest level is ever tested against the tolerance.
inline bool touches(double close, double level, double tolerance) {
  return level != 0.0 && std::abs((close - level) / level) <= tolerance;
}

}  // namespace qz::indicators::levels

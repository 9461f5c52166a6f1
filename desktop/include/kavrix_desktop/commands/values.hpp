#pragma once

// How figures reach the page: numbers that are not finite as null, money
// rounded to cents where a command says so.

#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>

namespace kavrix::desktop {

// A JSON number, or null when absent or not finite.
inline nlohmann::json number_or_null(std::optional<double> v) {
  if (!v || !std::isfinite(*v)) return nullptr;
  return *v;
}

// x × 100 rounded half away from zero, ÷ 100, in double arithmetic
// (so 1.005 gives 1.0: its product lies just below 100.5).
inline double round_cents(double x) { return std::round(x * 100.0) / 100.0; }

}  // namespace kavrix::desktop

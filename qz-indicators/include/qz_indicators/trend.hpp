#pragma once

// Trend-following strategies: moving-average crossovers, trailing stops, trend-state readers, Heikin-Ashi, ZigZag and adaptive averages.
// Sources in src/trend/<registry key>.cpp; the registration table includes this header.

#include "qz_core/strategy.hpp"

namespace qz::indicators {}  // namespace qz::indicators

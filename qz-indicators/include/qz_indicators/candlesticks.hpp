#pragma once

// Candlestick-pattern strategies.
// Sources in src/candlesticks/<registry key>.cpp; the registration table includes this header.

#include "qz_core/strategy.hpp"

namespace qz::indicators {}  // namespace qz::indicators

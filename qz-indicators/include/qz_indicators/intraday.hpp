#pragma once

// Intraday strategies on one-minute candles and their shared helpers.
// Sources in src/intraday/<registry key>.cpp; the registration table includes this header.

#include "qz_core/strategy.hpp"

namespace qz::indicators {}  // namespace qz::indicators

#pragma once

// Fibonacci strategies.
// Sources in src/fibonacci/<registry key>.cpp; the registration table includes this header.

#include "qz_core/strategy.hpp"

namespace qz::indicators {}  // namespace qz::indicators

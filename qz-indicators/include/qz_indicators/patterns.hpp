#pragma once

// Chart-pattern strategies.
// Sources in src/patterns/<registry key>.cpp; the registration table includes this header.

#include "qz_core/strategy.hpp"

namespace qz::indicators {}  // namespace qz::indicators

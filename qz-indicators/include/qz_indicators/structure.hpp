#pragma once

// Market-structure strategies.
// Sources in src/structure/<registry key>.cpp; the registration table includes this header.

#include "qz_core/strategy.hpp"

namespace qz::indicators {}  // namespace qz::indicators

#pragma once

// Volume-weighted strategies.
// Sources in src/volume/<registry key>.cpp; the registration table includes this header.

#include "qz_core/strategy.hpp"

namespace qz::indicators {}  // namespace qz::indicators

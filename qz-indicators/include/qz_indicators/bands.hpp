#pragma once

// Band and channel strategies.
// Sources in src/bands/<registry key>.cpp; the registration table includes this header.

#include "qz_core/strategy.hpp"

namespace qz::indicators {}  // namespace qz::indicators

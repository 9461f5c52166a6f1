#pragma once

// Range-session breakout strategies.
// Sources in src/sessions/<registry key>.cpp; the registration table includes this header.

#include "qz_core/strategy.hpp"

namespace qz::indicators {}  // namespace qz::indicators

#pragma once

// Composite strategies that vote over member strategies.
// Sources in src/combinations/<registry key>.cpp; the registration table includes this header.

#include "qz_core/strategy.hpp"

namespace qz::indicators {}  // namespace qz::indicators

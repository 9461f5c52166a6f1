#pragma once

// Wave strategies and their swing and wave records.
// Sources in src/waves/<registry key>.cpp; the registration table includes this header.

#include "qz_core/strategy.hpp"

namespace qz::indicators {}  // namespace qz::indicators

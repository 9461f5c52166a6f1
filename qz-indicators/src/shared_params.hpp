#pragma once

// Parameter tables that several strategies share.

#include "qz_indicators/param_table.hpp"

namespace qz::indicators {

// "donchian_channel", "vwap" and "chaikin_money_flow".
inline constexpr ParamTable kPeriod20Params{{{"period", 20.0}}};

// "pivot_points" and "camarilla".
inline constexpr ParamTable kPreviousCandleLevelParams{{{"tolerance", 0.0005}}};

// Both "fibonacci" types and "combined" (its Fibonacci member's).
inline constexpr ParamTable kFibonacciParams{{{"window", 20.0}, {"tolerance", 0.0005}}};

}  // namespace qz::indicators

#pragma once

// The two-candle input of the previous-candle level strategies.

#include "strategy_rows.hpp"

#include <vector>

namespace qz::indicators::testing::inline levels_rows {

// The previous candle H 110, L 100, C 105 and a last candle at the close.
inline std::vector<core::Candle> after_previous(double close, Ohlc previous = {104, 110, 100, 105}) {
  return bars({previous, {close, close, close, close}});
}

}  // namespace qz::indicators::testing::inline levels_rows

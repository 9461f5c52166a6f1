#pragma once

// Session test bars given by their high and low (and close), the only
// prices the range rules read.

#include "strategy_rows.hpp"

#include <vector>

namespace qz::indicators::testing::inline session_rows {

// A bar spanning low .. high that opens and closes at its middle.
inline Ohlc span(double high, double low) { return {(high + low) / 2, high, low, (high + low) / 2}; }

// A bar spanning low .. high that opens and closes at the close.
inline Ohlc span(double high, double low, double close) { return {close, high, low, close}; }

// The newest bar: closes at the price, its wide span shows that no session
// window reaches it.
inline Ohlc last_close(double price) { return {price, price + 50, price - 50, price}; }

inline std::vector<Ohlc> spans(std::size_t n, double high, double low) { return repeat(n, span(high, low)); }

}  // namespace qz::indicators::testing

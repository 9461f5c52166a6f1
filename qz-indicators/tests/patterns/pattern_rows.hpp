#pragma once

// Bars for the chart-pattern tests, given by the prices the patterns read.

#include "strategy_rows.hpp"

#include <vector>

namespace qz::indicators::testing::inline pattern_rows {

struct Hlc {
  double high, low, close;
};

// Bars that open at their close.
inline std::vector<core::Candle> hlc_bars(const std::vector<Hlc>& prices) {
  std::vector<Ohlc> out;
  for (const Hlc& p : prices) out.push_back({p.close, p.high, p.low, p.close});
  return bars(out);
}

struct Hl {
  double high, low;
};

// Bars closing midway, the last one at `last_close`.
inline std::vector<core::Candle> hl_bars(const std::vector<Hl>& prices, double last_close) {
  std::vector<Hlc> out;
  for (const Hl& p : prices) out.push_back({p.high, p.low, (p.high + p.low) / 2});
  if (!out.empty()) out.back().close = last_close;
  return hlc_bars(out);
}

// Every price p mirrored to 200 - p: highs and lows trade places.
inline std::vector<Hl> mirrored(const std::vector<Hl>& prices) {
  std::vector<Hl> out;
  for (const Hl& p : prices) out.push_back({200 - p.low, 200 - p.high});
  return out;
}

}  // namespace qz::indicators::testing

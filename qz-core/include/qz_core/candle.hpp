#pragma once

#include <chrono>
#include <optional>

namespace qz::core {

// One price bar, prices exactly as the terminal reports them. No invariant is
// enforced: whatever the source gave is carried unchanged. Series of candles
// are always passed oldest first.
struct Candle {
  std::chrono::sys_seconds time;
  double open, high, low, close;
  std::optional<double> tick_volume, volume;
};

}  // namespace qz::core

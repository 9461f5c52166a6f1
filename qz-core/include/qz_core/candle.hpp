#pragma once

#include <chrono>
#include <optional>

namespace qz::core {

// One price bar: its open time and prices, with the volumes the broker gives.
struct Candle {
  std::chrono::sys_seconds time;
  double open, high, low, close;
  std::optional<double> tick_volume, volume;
};

}  // namespace qz::core

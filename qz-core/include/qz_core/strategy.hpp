#pragma once

#include "qz_core/candle.hpp"
#include "qz_core/signal.hpp"

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qz::core {

// Parameter name to value; integer parameters (periods, switches, times)
// travel as floats. Nothing may depend on its iteration order.
using ParamMap = std::unordered_map<std::string, double>;

// The interface of every strategy object. Objects are shared by every bot and
// command through the registry, so every operation must be safe to call from
// several threads at once; a strategy with state guards it itself.
class Strategy {
public:
  virtual ~Strategy() = default;

  // The registry key, e.g. "rsi" or "qel-momentum-alpha".
  virtual std::string_view name() const = 0;

  // Candles oldest first. Never fails otherwise: a failure is an invalid
  // Signal with its reason. Keys absent from params fall back to the
  // strategy's own values; unknown keys are ignored.
  virtual Signal analyze(std::span<const Candle> candles, const ParamMap& params) const = 0;

  // A freshly built map of the parameter names and their defaults.
  virtual ParamMap default_params() const = 0;
};

}  // namespace qz::core

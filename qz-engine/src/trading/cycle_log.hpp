#pragma once

// Log helpers of the bot cycle: its target, fixed-decimal fields and the
// replay prefix some messages carry.

#include "qz_core/log.hpp"
#include "qz_core/log_fixed.hpp"
#include "qz_core/signal.hpp"

#include <string>
#include <string_view>

namespace qz::engine::cycle_log {

inline constexpr std::string_view kTarget = "qz_engine::trading::bot_loop";

using core::log::fixed;

// "Buy", "Sell", "Hold": actions as log fields print them.
inline std::string_view action_name(core::SignalAction action) {
  switch (action) {
    case core::SignalAction::Buy: return "Buy";
    case core::SignalAction::Sell: return "Sell";
    case core::SignalAction::Hold: break;
  }
  return "Hold";
}

inline std::string prefixed(std::string_view prefix, std::string_view message) {
  std::string out(prefix);
  out += message;
  return out;
}

}  // namespace qz::engine::cycle_log

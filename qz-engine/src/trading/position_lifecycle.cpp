#include "qz_engine/trading/position_lifecycle.hpp"

namespace qz::engine {

// Positions opened by the entry path stay tracked untouched until the
// reconciliation and exit rules are written here.
core::Result<void> reconcile_positions(BotRuntime&, BrokerBridge&, BrokerBridge&, double, core::Timestamp) {
  return {};
}

core::Result<void> manage_open_positions(BotRuntime&, const BotHandles&, const CycleValues&) { return {}; }

}  // namespace qz::engine

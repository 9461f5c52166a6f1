#pragma once

// Commands over the account as a whole: the shared risk tracker's snapshot,
// and closing every open trade (or those of one symbol).

#include "kavrix_desktop/host.hpp"
#include "qz_core/json.hpp"
#include "qz_engine/trading/risk_tracker.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavrix::desktop {

struct AppState;

// The risk tracker's snapshot at full precision; changes nothing.
InvokeResult bot_get_risk_status(AppState& state);

// The database's open trades of the symbol ("" for all) are closed through
// the bridge and marked closed; only when there is none, the terminal's own
// positions are closed. Running bots are not told; the risk tracker releases
// each closed position, so the bots may open again.
InvokeResult bot_close_all_positions(AppState& state, const std::string& symbol);

// The money a position stands to lose at its stop; 0 without a stop.
double stop_risk(std::string_view symbol, double lot, double entry_price, double stop_loss);

// The terminal's position objects as the risk tracker holds them, with the
// risk of each one's own stop. Objects without a ticket above 0 are left out.
std::vector<qz::engine::HeldPosition> terminal_positions(std::span<const qz::core::json::Value> positions);

}  // namespace kavrix::desktop

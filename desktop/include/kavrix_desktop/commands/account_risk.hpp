#pragma once

// Commands over the account as a whole: the shared risk tracker's snapshot,
// and closing every open trade (or those of one symbol).

#include "kavrix_desktop/host.hpp"

#include <string>

namespace kavrix::desktop {

struct AppState;

// The risk tracker's snapshot at full precision; changes nothing.
InvokeResult bot_get_risk_status(AppState& state);

// The database's open trades of the symbol ("" for all) are closed through
// the bridge and marked closed; only when there is none, the terminal's own
// positions are closed. Running bots are not told.
InvokeResult bot_close_all_positions(AppState& state, const std::string& symbol);

}  // namespace kavrix::desktop

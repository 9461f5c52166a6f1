#pragma once

// The page's MT5 connection commands: the bridge listener and what the
// connected terminal reports.

#include "kavrix_desktop/host.hpp"

#include <chrono>

namespace kavrix::desktop {

struct AppState;

InvokeResult mt5_connect(AppState& state);
InvokeResult mt5_disconnect(AppState& state);
InvokeResult mt5_get_status(AppState& state);
InvokeResult mt5_get_account(AppState& state);
InvokeResult mt5_get_symbols(AppState& state);
// Stops the listener, pauses so the port is released, and starts it again.
InvokeResult mt5_retry(AppState& state, std::chrono::milliseconds pause = std::chrono::milliseconds(500));

}  // namespace kavrix::desktop

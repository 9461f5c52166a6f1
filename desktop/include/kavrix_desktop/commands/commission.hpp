#pragma once

// The commission ledger: what the resets booked, and the balance of booked
// and still unbooked closed profit and commission.

#include "kavrix_desktop/host.hpp"

namespace kavrix::desktop {

struct AppState;

InvokeResult commission_get_balance(AppState& state);
InvokeResult commission_get_history(AppState& state);

}  // namespace kavrix::desktop

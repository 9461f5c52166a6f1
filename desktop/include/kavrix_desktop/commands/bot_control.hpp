#pragma once

// Stopping running bots and watching them: stop one or all, the running-bot
// map, the activity log, and the newest one-minute bar of each bot's symbol.

#include "kavrix_desktop/host.hpp"

#include <memory>
#include <optional>
#include <string>

namespace kavrix::desktop {

struct AppState;

// Clears the bot's flag; its task ends after the cycle and sleep in
// progress. Open positions stay open.
InvokeResult bot_stop(AppState& state, const std::string& bot_id);
InvokeResult bot_stop_all(AppState& state);

// One bot object, {"bots": [...]} without an id, or the not-running form
// for an id the map does not hold.
InvokeResult bot_get_status(AppState& state, const std::optional<std::string>& bot_id);
// {"bot_id", "logs"} for one key; the whole log keyed by key without one.
InvokeResult bot_get_activity(AppState& state, const std::optional<std::string>& bot_id);
// {"market": [...]}, one entry per symbol asked (or per running bot's symbol).
InvokeResult bot_get_live_market(AppState& state, const std::optional<std::string>& symbol);

}  // namespace kavrix::desktop

#pragma once

// What a bot can run: the built-in strategy kinds and the loaded plugins.

#include "kavrix_desktop/host.hpp"

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavrix::desktop {

struct AppState;

// (name, version) of a loaded plugin.
using PluginInfo = std::pair<std::string, std::string>;

// "s_" and the 16 lower-case hex digits of FNV-1a 64 over the name itself.
std::string plugin_strategy_id(std::string_view name);

// The 112 kinds in kind order, then one entry per plugin in the given order.
InvokeResult strategies_list(std::span<const PluginInfo> plugins);
// A kind by any accepted name, alias or opaque id; else a plugin by its exact
// name; else "Strategy not found: {text}".
InvokeResult strategy_info(std::string_view text, std::span<const PluginInfo> plugins);

InvokeResult strategies_list(AppState& state);
InvokeResult strategy_info(AppState& state, std::string_view text);

}  // namespace kavrix::desktop

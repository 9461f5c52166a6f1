/*
 * Describes the strategies a user can pick, both the built-in kinds and the loaded plugins, as
 * JSON entries of one shape. The overloads taking AppState copy the plugin list under the registry
 * lock and pass it to the overloads that work on a plain span. Those need no lock or state of
 * their own.
 */
#include "kavrix_desktop/commands/strategies.hpp"

#include "kavrix_desktop/state.hpp"
#include "qz_core/strategy_type.hpp"

#include <fmt/format.h>

namespace kavrix::desktop {
namespace {

using qz::core::StrategyType;

nlohmann::json kind_entry(StrategyType kind) {
  return {{"id", kind.strategy_id()}, {"label", kind.label()}, {"is_combined", kind.is_composite()}, {"source", "builtin"}};
}

nlohmann::json plugin_entry(std::string_view name) {
  return {{"id", plugin_strategy_id(name)}, {"label", "Plugin Strategy"}, {"is_combined", false}, {"source", "plugin"}};
}

// The kinds that vote over others or learn from the candles are not single strategies.
bool is_single(StrategyType kind) {
  return kind != StrategyType::Combined && kind != StrategyType::TripleConfirmation &&
         kind != StrategyType::Transformer && !kind.is_composite();
}

std::vector<PluginInfo> loaded_plugins(AppState& state) { return state.plugins->lock()->list_plugins(); }

}  // namespace

// Derives the id from the name alone, so equal names give equal ids across calls. The hash is
// padded to 16 hex digits: 0x1f gives "s_000000000000001f".
std::string plugin_strategy_id(std::string_view name) {
  return fmt::format("s_{:016x}", qz::core::fnv1a_64(name));
}

InvokeResult strategies_list(std::span<const PluginInfo> plugins) {
  nlohmann::json entries = nlohmann::json::array();
  for (StrategyType kind : StrategyType::all()) entries.push_back(kind_entry(kind));
  for (const auto& [name, version] : plugins) entries.push_back(plugin_entry(name));
  // Taken before entries is moved into the reply, which would leave nothing to count.
  const std::size_t total = entries.size();
  return nlohmann::json{{"strategies", std::move(entries)}, {"total", total}};
}

// Built-in kinds are tried first, so they win over a plugin whose name also parses as one. Plugins
// are matched by name, not by their "s_" id, and their entry has no "is_single".
InvokeResult strategy_info(std::string_view text, std::span<const PluginInfo> plugins) {
  if (auto kind = StrategyType::parse(text)) {
    auto entry = kind_entry(*kind);
    entry["is_single"] = is_single(*kind);
    return entry;
  }
  for (const auto& [name, version] : plugins) {
    if (name == text) return plugin_entry(text);
  }
  return std::unexpected(fmt::format("Strategy not found: {}", text));
}

InvokeResult strategies_list(AppState& state) { return strategies_list(loaded_plugins(state)); }

InvokeResult strategy_info(AppState& state, std::string_view text) {
  return strategy_info(text, loaded_plugins(state));
}

}  // namespace kavrix::desktop

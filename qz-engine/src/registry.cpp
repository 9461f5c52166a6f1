/*
 * Owns the strategies by name and runs one on request with its default parameters overlaid by the
 * caller's. An unknown name yields an invalid signal and a warning instead of an exception.
 */
#include "qz_engine/registry.hpp"

#include "qz_core/log.hpp"

#include <utility>

namespace qz::engine {

namespace core = qz::core;

StrategyRegistry::StrategyRegistry(std::vector<std::unique_ptr<core::Strategy>> strategies) {
  for (auto& strategy : strategies) {
    if (!strategy) continue;
    // The name is copied out before the pointer is moved into the map. With insert_or_assign the
    // last of several equal names wins and the earlier strategy is destroyed.
    std::string name(strategy->name());
    strategies_.insert_or_assign(std::move(name), std::move(strategy));
  }
}

StrategyRegistry StrategyRegistry::create() { return StrategyRegistry(default_strategies()); }

core::Signal StrategyRegistry::analyze(core::StrategyType kind, std::span<const core::Candle> candles,
                                       const core::ParamMap& overrides) const {
  const std::string_view key = kind.as_str();
  auto it = strategies_.find(key);
  if (it == strategies_.end()) {
    core::log::warn("qz_engine::registry", "unknown strategy in registry", {core::log::field("strategy", key)});
    std::string message = "unknown strategy: ";
    message += key;
    return core::Signal::invalid(message);
  }
  const core::Strategy& strategy = *it->second;
  core::ParamMap params = strategy.default_params();
  // Overrides replace defaults key by key; a key the defaults lack is added too.
  for (const auto& [name, value] : overrides) params.insert_or_assign(name, value);
  return strategy.analyze(candles, params);
}

bool StrategyRegistry::contains(std::string_view name) const { return strategies_.find(name) != strategies_.end(); }

std::vector<std::string> StrategyRegistry::names() const {
  std::vector<std::string> out;
  out.reserve(strategies_.size());
  for (const auto& entry : strategies_) out.push_back(entry.first);
  return out;
}

}  // namespace qz::engine

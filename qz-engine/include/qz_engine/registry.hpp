#pragma once

#include "qz_core/candle.hpp"
#include "qz_core/signal.hpp"
#include "qz_core/strategy.hpp"
#include "qz_core/strategy_type.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qz::engine {

// One position of the registration order: the key its strategy answers and
// the factory that makes it (none while the strategy is not written).
struct RegistrationRow {
  int position;
  std::string_view key;
  std::unique_ptr<core::Strategy> (*make)();
};

// Every position of the registration order, the transformer last.
std::span<const RegistrationRow> registration_table();

// Every strategy of the code base, one object each, in registration order.
// A later object answering the same name replaces the earlier one in the
// registry.
std::vector<std::unique_ptr<core::Strategy>> default_strategies();

// Name to strategy object, built once at start-up and read-only afterwards,
// so any number of threads may call analyze through a shared reference.
class StrategyRegistry {
public:
  // Inserts the objects in order under the name each one answers; a later
  // object under a name already present replaces the earlier one.
  explicit StrategyRegistry(std::vector<std::unique_ptr<core::Strategy>> strategies);

  // The registry of every strategy the code base has (default_strategies).
  static StrategyRegistry create();

  // Runs the kind's strategy with its defaults, each override replacing or
  // adding one key for this call only. An unregistered kind gives an invalid
  // signal "unknown strategy: <name>" and a warning.
  core::Signal analyze(core::StrategyType kind, std::span<const core::Candle> candles,
                       const core::ParamMap& overrides) const;

  bool contains(std::string_view name) const;
  std::size_t size() const { return strategies_.size(); }
  // The registered names, in no particular order.
  std::vector<std::string> names() const;

private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::unique_ptr<core::Strategy>, NameHash, std::equal_to<>> strategies_;
};

}  // namespace qz::engine

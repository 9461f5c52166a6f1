#pragma once

// The configuration of one trading bot, as the page sends it with the bot
// start command (after its opaque strategy ids are replaced by names).

#include "qz_core/json.hpp"
#include "qz_core/strategy_type.hpp"
#include "qz_core/timeframe.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qz::core {

enum class TradingMode { Sequential, Parallel };  // "sequential", "parallel"

// How a stop-loss or take-profit value is meant: relative to the entry price,
// or an absolute price distance.
enum class AmountKind { Percentage, Amount };  // "percentage", "amount"

struct BotConfig {
  std::string symbol;
  std::optional<std::string> bot_id;
  std::optional<std::string> tag;
  double lot_size = 0.0;
  std::uint64_t time_interval = 0;  // seconds between two cycles
  Timeframe timeframe = Timeframe::M1;
  StrategyType strategy = StrategyType::Fibonacci;
  std::vector<StrategyType> top_strategies;
  std::optional<StrategyType> confirm_strategy;
  std::optional<double> lower_limit;
  std::optional<double> upper_limit;
  std::optional<std::uint32_t> strategy_window;
  std::optional<double> strategy_tolerance;
  std::optional<TradingMode> trading_mode;
  std::optional<std::uint32_t> max_open_positions;
  std::optional<double> max_loss_limit;
  std::optional<double> stop_loss;
  std::optional<AmountKind> stop_loss_type;
  std::optional<double> take_profit;
  std::optional<AmountKind> take_profit_type;
  double leverage = 1.0;
  std::optional<std::string> source;
  bool news_filter_enabled = false;
  std::optional<std::uint32_t> news_buffer_minutes;
  std::optional<std::string> news_impact_threshold;
  double news_impact_weight = 0.15;
  bool scalp_mode = false;
  bool legacy_mode = false;

  // From the object form (unknown members ignored; symbol, lot_size,
  // time_interval, timeframe and strategy required, the rest defaulted) or
  // the array of the values in field order (25 to 28 of them). Strategy
  // names and aliases only, no opaque ids.
  static json::Read<BotConfig> from_json(const json::Value& v);

  // The first number that is not finite or lies outside the range a trader
  // could mean, as "lot_size must be between 0 and 1000"; none when all are
  // sane. The reader takes any number; a bot is started only with sane ones.
  std::optional<std::string> bounds_error() const;

  // bot_id when given and not empty, else "symbol:strategy:tag" when tag is
  // given and not empty, else "symbol:strategy"; the strategy by its name.
  std::string effective_bot_id() const;

  bool operator==(const BotConfig&) const = default;
};

}  // namespace qz::core

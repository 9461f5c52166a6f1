/*
 * Turns a JSON value into a bot's settings, checks the numbers against fixed ranges and works out
 * the id the bot goes by. Reading is driven by one table that ties each JSON name to a member and
 * to the reader for its type. from_json does not apply the ranges: bounds_error is a separate step
 * on a filled BotConfig, so a caller that needs both must call both. effective_bot_id works from
 * the members alone and stores nothing.
 */
#include "qz_core/bot_config.hpp"

#include "record_reader.hpp"

#include <utility>

namespace qz::core {

namespace {

using detail::optional;
using detail::Presence;
using detail::RecordLayout;
using detail::set;

// Position decides the meaning: read_trading_mode takes index 0 as Sequential and any other index
// as Parallel, so a reordered or longer list needs a change there too.
constexpr std::string_view kTradingModes[] = {"sequential", "parallel"};
constexpr std::string_view kAmountKinds[] = {"percentage", "amount"};

json::Read<TradingMode> read_trading_mode(const json::Value& v) {
  auto k = json::read_variant(v, kTradingModes);
  if (!k) return std::unexpected(std::move(k).error());
  return *k == 0 ? TradingMode::Sequential : TradingMode::Parallel;
}

// Serves both stop_loss_type and take_profit_type. Index 0, "percentage", gives Percentage; the
// other name gives Amount.
json::Read<AmountKind> read_amount_kind(const json::Value& v) {
  auto k = json::read_variant(v, kAmountKinds);
  if (!k) return std::unexpected(std::move(k).error());
  return *k == 0 ? AmountKind::Percentage : AmountKind::Amount;
}

// Elements go through StrategyType::from_json, so accepted names and the {"rsi": null} form are
// taken, but opaque ids are not.
json::Read<std::vector<StrategyType>> read_strategies(const json::Value& v) {
  return json::read_list(v, StrategyType::from_json);
}

constexpr auto D = Presence::Default;

// The 28 in the type, the 28 in the text and the number of rows belong together; a new member
// changes all three. The rows without D are symbol, lot_size, time_interval, timeframe and
// strategy. In the array form the row order is the element order, and the minimum of 25 lets
// news_impact_weight, scalp_mode and legacy_mode be missing, so a row added in the middle would
// shift the meaning of later elements.
const RecordLayout<BotConfig, 28> kBotConfig{
    "struct BotConfig",
    "struct BotConfig with 28 elements",
    {{
        {"symbol", set<&BotConfig::symbol, &json::read_string>},
        {"bot_id", set<&BotConfig::bot_id, &optional<&json::read_string>>, D},
        {"tag", set<&BotConfig::tag, &optional<&json::read_string>>, D},
        {"lot_size", set<&BotConfig::lot_size, &json::read_f64>},
        {"time_interval", set<&BotConfig::time_interval, &json::read_u64>},
        {"timeframe", set<&BotConfig::timeframe, &Timeframe::from_json>},
        {"strategy", set<&BotConfig::strategy, &StrategyType::from_json>},
        {"top_strategies", set<&BotConfig::top_strategies, &read_strategies>, D},
        {"confirm_strategy", set<&BotConfig::confirm_strategy, &optional<&StrategyType::from_json>>, D},
        {"lower_limit", set<&BotConfig::lower_limit, &optional<&json::read_f64>>, D},
        {"upper_limit", set<&BotConfig::upper_limit, &optional<&json::read_f64>>, D},
        {"strategy_window", set<&BotConfig::strategy_window, &optional<&json::read_u32>>, D},
        {"strategy_tolerance", set<&BotConfig::strategy_tolerance, &optional<&json::read_f64>>, D},
        {"trading_mode", set<&BotConfig::trading_mode, &optional<&read_trading_mode>>, D},
        {"max_open_positions", set<&BotConfig::max_open_positions, &optional<&json::read_u32>>, D},
        {"max_loss_limit", set<&BotConfig::max_loss_limit, &optional<&json::read_f64>>, D},
        {"stop_loss", set<&BotConfig::stop_loss, &optional<&json::read_f64>>, D},
        {"stop_loss_type", set<&BotConfig::stop_loss_type, &optional<&read_amount_kind>>, D},
        {"take_profit", set<&BotConfig::take_profit, &optional<&json::read_f64>>, D},
        {"take_profit_type", set<&BotConfig::take_profit_type, &optional<&read_amount_kind>>, D},
        {"leverage", set<&BotConfig::leverage, &json::read_f64>, D},
        {"source", set<&BotConfig::source, &optional<&json::read_string>>, D},
        {"news_filter_enabled", set<&BotConfig::news_filter_enabled, &json::read_bool>, D},
        {"news_buffer_minutes", set<&BotConfig::news_buffer_minutes, &optional<&json::read_u32>>, D},
        {"news_impact_threshold", set<&BotConfig::news_impact_threshold, &optional<&json::read_string>>, D},
        {"news_impact_weight", set<&BotConfig::news_impact_weight, &json::read_f64>, D},
        {"scalp_mode", set<&BotConfig::scalp_mode, &json::read_bool>, D},
        {"legacy_mode", set<&BotConfig::legacy_mode, &json::read_bool>, D},
    }},
    25,  // the last three may be left out of the array form
};

}  // namespace

// Duplicates::Allow tolerates a repeated member name, where the records of the strategy bundle are
// read with Duplicates::Reject.
json::Read<BotConfig> BotConfig::from_json(const json::Value& v) {
  return detail::read_record(v, kBotConfig, json::Duplicates::Allow);
}

namespace {

// Both ends belong to the range.
struct Bounds {
  const char* name;
  double low;
  double high;
};

// A lot_size of 2000 gives "lot_size must be between 0 and 1000". The cast drops fractions, so a
// bound of 0.5 would be printed as 0.
std::string bounds_text(const Bounds& b) {
  auto whole = [](double v) { return std::to_string(static_cast<long long>(v)); };  // every bound is whole
  return std::string(b.name) + " must be between " + whole(b.low) + " and " + whole(b.high);
}

}  // namespace

// Returns the message for the first bad value in table order, so one call reports one member at
// most. An absent optional passes, and nullopt means that every listed value is in range.
std::optional<std::string> BotConfig::bounds_error() const {
  // Wide enough for every real account and market, narrow enough that sizing,
  // sleeps and candle requests stay finite and small.
  constexpr double kMoney = 1e9;
  // Each value becomes an optional double so that one loop can judge them all. A time_interval too
  // large for a double to hold exactly is rounded, but it stays far above 86,400 and still fails.
  // stop_loss and take_profit keep the same range whichever kind their type member names.
  const std::pair<Bounds, std::optional<double>> checks[] = {
      {{"lot_size", 0, 1000}, lot_size},
      {{"time_interval", 0, 86'400}, static_cast<double>(time_interval)},
      {{"lower_limit", -kMoney, kMoney}, lower_limit},
      {{"upper_limit", -kMoney, kMoney}, upper_limit},
      {{"strategy_window", 0, 100'000}, strategy_window ? std::optional<double>(*strategy_window) : std::nullopt},
      {{"strategy_tolerance", -1e6, 1e6}, strategy_tolerance},
      {{"max_open_positions", 0, 1000}, max_open_positions ? std::optional<double>(*max_open_positions) : std::nullopt},
      {{"max_loss_limit", 0, kMoney}, max_loss_limit},
      {{"stop_loss", 0, kMoney}, stop_loss},
      {{"take_profit", 0, kMoney}, take_profit},
      {{"leverage", 0, 10'000}, leverage},
      {{"news_buffer_minutes", 0, 10'080},
       news_buffer_minutes ? std::optional<double>(*news_buffer_minutes) : std::nullopt},
      {{"news_impact_weight", 0, 100}, news_impact_weight},
  };
  for (const auto& [bounds, value] : checks) {
    // Written so that NaN fails too.
    if (value && !(*value >= bounds.low && *value <= bounds.high)) return bounds_text(bounds);
  }
  return std::nullopt;
}

// An explicit id wins; an empty bot_id or tag counts as absent. Symbol "EURUSD" with strategy rsi
// gives "EURUSD:rsi", and with tag "a" it gives "EURUSD:rsi:a". The timeframe is not part of the
// id, so two bots that differ only in it need a tag or a bot_id to be told apart.
std::string BotConfig::effective_bot_id() const {
  if (bot_id && !bot_id->empty()) return *bot_id;
  std::string id = symbol + ":" + std::string(strategy.as_str());
  if (tag && !tag->empty()) id += ":" + *tag;
  return id;
}

}  // namespace qz::core

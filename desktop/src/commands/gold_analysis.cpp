/*
 * Analyses candles with one of three strategy engines and returns the signal, chart data and
 * candle rows as a single JSON answer. The caller's parameters pick the engine, and the gold
 * setups are tried only on top of the Elliott one. Price levels are added to the chart data last,
 * once the setups have had their say. The candles come either from the bridge or directly from the
 * caller, and both ways share the same analysis.
 */
#include "kavrix_desktop/commands/gold_analysis.hpp"

#include "kavrix_desktop/commands/gold_levels.hpp"
#include "kavrix_desktop/commands/values.hpp"
#include "qz_bridge/server.hpp"
#include "qz_core/strategy_type.hpp"
#include "qz_core/text.hpp"
#include "qz_core/time.hpp"
#include "qz_engine/registry.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace kavrix::desktop {
namespace {

using nlohmann::json;
using qz::core::Candle;
using qz::core::ParamMap;
using qz::core::Signal;
using qz::core::StrategyType;

constexpr std::uint32_t kDefaultCount = 2000;
// The chart draws at most this many candles; the analysis sees all of them.
constexpr std::size_t kMaxRows = 1500;

constexpr std::array<std::pair<std::string_view, std::uint32_t>, 6> kTimeframes = {{
    {"1m", 1}, {"5m", 5}, {"15m", 15}, {"30m", 30}, {"1h", 60}, {"4h", 240}}};

using CallerParams = std::map<std::string, double>;

// A missing key counts as on here and as off in at_least_half. The two also differ at exactly 0.5,
// which is off here and on there, so they are not interchangeable.
bool absent_or_above_half(const CallerParams& params, const std::string& key) {
  auto it = params.find(key);
  return it == params.end() || it->second > 0.5;
}

bool at_least_half(const CallerParams& params, const std::string& key) {
  auto it = params.find(key);
  return it != params.end() && it->second >= 0.5;
}

// The Elliott engine needs both switches given and off. With no parameters the first engine runs;
// {"engine_rsi_wave": 0} alone gives CanonicalEwRsi, because the missing second switch counts as
// on.
StrategyType engine_for(const CallerParams& params) {
  if (absent_or_above_half(params, "engine_rsi_wave")) return StrategyType::CanonicalRsiWave;
  if (absent_or_above_half(params, "engine_canonical")) return StrategyType::CanonicalEwRsi;
  return StrategyType::ElliottWave;
}

// A setup takes over only with a whole trade: a direction, a stop and a target.
bool carries_trade(const Signal& s) {
  return s.valid && s.signal && s.signal->action != qz::core::SignalAction::Hold && s.signal->stop_loss &&
         s.signal->take_profit;
}

// The symbol tag tells "rsi_only" which pip size to use; 0, gold's, unless
// the caller names another.
ParamMap rsi_only_params(const ParamMap& applied) {
  ParamMap params = applied;
  params.try_emplace("rsi_only_symbol_tag", 0.0);
  return params;
}

// With the Elliott engine: the first enabled gold setup with a whole trade
// replaces the trade, its text and its validity, never the chart data; then
// the "rsi_only…" chart keys join the Elliott ones.
void apply_gold_setups(const qz::engine::StrategyRegistry& registry, std::span<const Candle> candles,
                       const CallerParams& caller, const ParamMap& applied, Signal& working) {
  // One "rsi_only" analysis serves both its setup and its chart keys: the
  // same candles and map always give the same answer.
  std::optional<Signal> rsi_only;
  if (at_least_half(caller, "rsi_only_enabled")) {
    rsi_only = registry.analyze(StrategyType::RsiOnly, candles, rsi_only_params(applied));
  }
  // Signal, error and validity move together, so the reported reason belongs to the trade that is
  // shown. False lets the next setup have its try.
  const auto take = [&](const Signal& setup) {
    if (!carries_trade(setup)) return false;
    working.signal = setup.signal;
    working.error = setup.error;
    working.valid = setup.valid;
    return true;
  };
  // The order sets the priority: "rsi_only", then v5, then v4. The last two are analysed only
  // while no earlier setup has replaced the trade.
  bool replaced = rsi_only && take(*rsi_only);
  if (!replaced && at_least_half(caller, "v5_enabled")) {
    replaced = take(registry.analyze(StrategyType::RoundEngulfM5, candles, applied));
  }
  if (!replaced && at_least_half(caller, "v4_enabled")) {
    take(registry.analyze(StrategyType::BosOrderblockM5, candles, applied));
  }

  // The chart keys are merged even when the "rsi_only" trade was not taken, since its drawing is
  // useful without a trade.
  if (!rsi_only || !rsi_only->metadata || !rsi_only->metadata->is_object()) return;
  // Writing by key needs a JSON object, so missing or other metadata gives way to an empty one
  // first.
  if (!working.metadata || !working.metadata->is_object()) working.metadata = json::object();
  for (const auto& [key, value] : rsi_only->metadata->items()) {
    if (key.starts_with("rsi_only")) (*working.metadata)[key] = value;
  }
}

// [Unix seconds, open, high, low, close, volume else tick volume else null].
json candle_row(const Candle& c) {
  return json::array({qz::core::to_unix(c.time), number_or_null(c.open), number_or_null(c.high),
                      number_or_null(c.low), number_or_null(c.close),
                      number_or_null(c.volume ? c.volume : c.tick_volume)});
}

}  // namespace

// Trims and lower-cases before the lookup, so " 1H " gives {"1h", 60}. Missing or blank text means
// one minute, while an unknown name is an error that lists the allowed ones.
std::expected<GoldTimeframe, std::string> gold_timeframe(const std::optional<std::string>& text) {
  const std::string name = qz::core::ascii_lower(qz::core::trim_space(text.value_or("")));
  if (name.empty()) return GoldTimeframe{"1m", 1};
  for (const auto& [tf, minutes] : kTimeframes) {
    if (tf == name) return GoldTimeframe{name, minutes};
  }
  return std::unexpected("Unsupported timeframe '" + name + "'. Allowed: 1m, 5m, 15m, 30m, 1h, 4h");
}

// The timeframe is checked before the bridge is asked, so a bad name costs no fetch. A fetch that
// succeeds with no candles is not an error: the answer then has "valid" false and a reason.
InvokeResult gold_analysis(qz::bridge::BridgeServer& bridge, const qz::engine::StrategyRegistry& registry,
                           const GoldRequest& request) {
  auto timeframe = gold_timeframe(request.timeframe);
  if (!timeframe) return std::unexpected(std::move(timeframe.error()));
  auto candles = bridge.get_candles(request.symbol, timeframe->name, request.count.value_or(kDefaultCount));
  if (!candles) {
    return std::unexpected("Failed to fetch candles for " + request.symbol + ": " + candles.error().to_string());
  }
  return analyze_gold_candles(registry, request.symbol, *timeframe, *candles, request.params);
}

json analyze_gold_candles(const qz::engine::StrategyRegistry& registry, std::string_view symbol,
                          const GoldTimeframe& timeframe, std::span<const Candle> candles,
                          const std::map<std::string, double>& params) {
  if (candles.empty()) {
    return json{{"valid", false},
                {"reason", "No " + timeframe.name + " candles available for " + std::string(symbol)},
                {"symbol", symbol},
                {"timeframe", timeframe.name},
                {"candle_count", 0}};
  }
  ParamMap applied(params.begin(), params.end());
  // These two overwrite whatever the caller sent, and "params_applied" shows the forced values.
  applied.insert_or_assign("multi_tf_enabled", 0.0);
  applied.insert_or_assign("rsi_enabled", 1.0);

  const StrategyType engine = engine_for(params);
  Signal working = registry.analyze(engine, candles, applied);
  if (engine == StrategyType::ElliottWave) apply_gold_setups(registry, candles, params, applied, working);
  // Runs for all three engines, but only after the setups, which may have just created the
  // metadata it writes into.
  if (working.metadata) gold_levels(registry, candles, timeframe.minutes, *working.metadata);

  json applied_json = json::object();
  for (const auto& [key, value] : applied) applied_json[key] = number_or_null(value);
  // With 2000 candles the rows are the last 1500 and the start index is 500. Point indexes in the
  // "htf" data count from the full series, so index 1700 is row 1200 and one below 500 has no row.
  const std::size_t shown = std::min(candles.size(), kMaxRows);
  json rows = json::array();
  for (const auto& c : candles.last(shown)) rows.push_back(candle_row(c));
  const Candle& newest = candles.back();
  return json{{"valid", working.valid},
              {"signal", working.signal ? json(working.signal->to_json()) : json(nullptr)},
              {"reason", working.error ? json(*working.error) : json(nullptr)},
              {"extra", working.metadata ? *working.metadata : json(nullptr)},
              {"symbol", symbol},
              {"timeframe", timeframe.name},
              {"candle_count", candles.size()},
              {"last_candle_time", qz::core::format_db_time(newest.time)},
              {"last_candle_close", number_or_null(newest.close)},
              {"params_applied", std::move(applied_json)},
              {"candles", std::move(rows)},
              {"candles_start_index", candles.size() - shown}};
}

}  // namespace kavrix::desktop

#pragma once

// The first phase of a new entry: the liquid-session gate, the choice of the
// primary strategy and its confirmers, the primary's analysis (with the wave
// overlay drawn for wave strategies) and the confirmation gates. The
// EntryCandidate it yields carries one cycle's entry through the filters,
// the sizing and the order.

#include "qz_core/bot_config.hpp"
#include "qz_core/signal.hpp"
#include "qz_core/strategy.hpp"
#include "qz_core/strategy_type.hpp"
#include "qz_core/symbol.hpp"
#include "qz_core/time.hpp"
#include "qz_core/timeframe.hpp"
#include "qz_engine/trading/bot_runtime.hpp"
#include "qz_engine/trading/regime.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qz::engine {

struct EntryCandidate {
  // From the signal phase.
  MarketRegime regime = MarketRegime::Unknown;
  std::uint32_t session_hour = 0;
  std::uint32_t bar_minutes = 0;
  core::StrategyType primary = core::StrategyType::Rsi;
  std::string primary_name;
  std::vector<core::StrategyType> confirmers;
  std::vector<std::string> voters;  // the primary, then each confirmer that said Buy or Sell
  double confirm_mult = 1.0;
  core::TradeSignal signal;
  core::ParamMap base_params;
  // From the filters.
  double lot_mult = 1.0;
  double quality = 0.0;
  // From the sizing.
  double pip = 0.0;
  double pip_value = 0.0;
  double spread_pips = 0.0;
  double stop_price = 0.0;
  double target_price = 0.0;
  double sl_pips = 0.0;
  double base = 0.0;
  double lot = 0.0;
};

// Minutes per bar: "1d" is 1440, "1w" 10080.
inline std::uint32_t minutes_per_bar(core::Timeframe tf) { return tf.minutes(); }

// "1m" to "5m".
inline bool is_short_bar(core::Timeframe tf) { return tf.index() <= core::Timeframe(core::Timeframe::M5).index(); }

// Whether new entries are allowed at `now` for this symbol and bar length.
bool in_liquid_session(std::string_view symbol, core::Timeframe tf, core::Timestamp now);
bool in_liquid_session(const core::SymbolClass& symbol, core::Timeframe tf, core::Timestamp now);

// The UTC hour of the instant, 0 to 23.
std::uint32_t utc_hour(core::Timestamp now);

struct StrategyChoice {
  core::StrategyType primary;
  std::vector<core::StrategyType> confirmers;
  bool operator==(const StrategyChoice&) const = default;
};

bool is_wave_strategy(core::StrategyType kind);

// The primary and its confirmers for this cycle.
StrategyChoice choose_strategies(const core::BotConfig& config, MarketRegime regime, std::uint32_t hour);

// What one confirmer said: Buy, Sell, Hold, or none without a trade signal.
struct ConfirmerOutcome {
  std::string name;
  std::optional<core::SignalAction> action;
};

// 1.5 with a two-thirds majority agreeing, down to 0.25 (a veto) when more
// than half disagree; 1.0 without confirmers.
double confirm_multiplier(core::SignalAction primary, std::span<const ConfirmerOutcome> outcomes);

// The signal phase; none when this cycle has no entry idea (the reason is
// logged).
std::optional<EntryCandidate> entry_signal(BotRuntime& runtime, const BotHandles& handles, const CycleValues& cycle);

}  // namespace qz::engine

#pragma once

// The third phase of a new entry: the risk tracker's halts and caps, the
// bot's own position limits, the stop and target from the ATR (or from the
// configuration on short histories), the spread and risk checks, and the lot
// from a fraction of equity, then cut to what the free margin carries.

#include "qz_core/bot_config.hpp"
#include "qz_core/signal.hpp"
#include "qz_core/symbol.hpp"
#include "qz_core/timeframe.hpp"
#include "qz_engine/trading/bot_runtime.hpp"
#include "qz_engine/trading/cycle_measures.hpp"
#include "qz_engine/trading/entry_signal.hpp"
#include "qz_engine/trading/interfaces.hpp"
#include "qz_engine/trading/position_manager.hpp"
#include "qz_engine/trading/risk_tracker.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace qz::engine {

// The configured stop (or target) as a price: "amount" is a price distance,
// "percentage" a fraction of the price; a value of 0 or none gives 0.0; Hold
// gives the price itself.
double stop_loss_price(const core::BotConfig& config, core::SignalAction action, double price);
double take_profit_price(const core::BotConfig& config, core::SignalAction action, double price);

// Spread in pips when the broker reports none.
double fallback_spread_pips(std::string_view symbol);
double fallback_spread_pips(const core::SymbolClass& symbol);

struct StopTargetDistances {
  double sl = 0.0;  // price distances
  double tp = 0.0;
};

// The stop and target distances from the 14-bar ATR, the bar length and the
// symbol's class, the spread added to the stop and taken off the target.
StopTargetDistances stop_target_distances(std::string_view symbol, core::Timeframe tf, double atr, double spread_pips,
                                          double close);
StopTargetDistances stop_target_distances(const core::SymbolClass& symbol, core::Timeframe tf, double atr,
                                          double spread_pips, double close);

// A quarter of the Kelly fraction of the recent results, 0.001 to 0.02; 0.01
// before 20 results or without a positive reward-to-risk.
double risk_fraction(const RollingStats& rolling);

// The lot risking `fraction` of `base` over the stop, scaled by the drawdown,
// the tier and the leverage, between lot_size and ten times it (levered),
// rounded to cents of a lot.
double risk_sized_lot(double base, double fraction, double sl_pips, double pip_value, double lot_size,
                      double leverage, double drawdown_mult, double lot_mult);

// What the free margin allows of `lot`; none when even the least lot does
// not fit.
struct MarginFit {
  std::optional<double> lot;
  double required = 0.0;  // margin of the unreduced lot
};
MarginFit fit_lot_to_margin(std::string_view symbol, double lot, double close, double margin_free,
                            std::int64_t account_leverage, double leverage, double sl_pips, double pip_value,
                            double base);
MarginFit fit_lot_to_margin(const core::SymbolClass& symbol, double lot, double close, double margin_free,
                            std::int64_t account_leverage, double leverage, double sl_pips, double pip_value,
                            double base);

// The sizing phase; false when the entry is refused (the reason is logged,
// except for a skipped cycle after a margin refusal). It asks the risk tracker
// and the bot's positions, sizes from the recent results and the cycle's ATR,
// and counts down the cycles a margin refusal skips. `symbol` is the class of
// config.symbol.
bool size_entry(const core::BotConfig& config, const core::SymbolClass& symbol, RiskTracker& risk,
                const PositionManager& positions, const RollingStats& rolling, CycleMeasures& measures,
                std::uint32_t& skip_cycles, BrokerBridge& orders, const CycleValues& cycle, EntryCandidate& entry);

}  // namespace qz::engine

/*
 * Checks whether a position may be opened now and works out its stop, target and lot. size_entry()
 * goes through the risk and position limits first, then sets the price levels, tests spread and
 * trade risk, sizes the lot from the stop distance and last fits it to the free margin. Later
 * steps read fields of the candidate that earlier ones wrote, so their order matters. It expects
 * lot_mult from the entry filters, and on false the candidate may be partly filled.
 */
#include "qz_engine/trading/entry_sizing.hpp"

#include "cycle_log.hpp"
#include "qz_core/symbol.hpp"
#include "qz_engine/trading/trade_filter.hpp"

#include <algorithm>
#include <cmath>

namespace qz::engine {

namespace log = core::log;
using core::SignalAction;
using core::Timeframe;
using cycle_log::fixed;
using cycle_log::kTarget;

namespace {

// The stop and target rows by bar length.
struct StopRow {
  // The factors multiply the ATR, and the pip values are the least distances before the spread is
  // applied.
  double min_sl_pips, min_tp_pips, sl_factor, tp_factor;
  double cap_gold, cap_other;  // largest stop as a fraction of the price
};

// Comparing indexes needs Timeframe::index() to grow with bar length. Gold has its own distances
// on M1 and differs in just the cap on longer bars.
StopRow stop_row(Timeframe tf, bool gold) {
  const std::size_t i = tf.index();
  if (tf == Timeframe::M1) {
    return gold ? StopRow{30, 45, 0.3, 0.45, 0.0015, 0.002} : StopRow{5, 8, 0.4, 0.6, 0.0015, 0.002};
  }
  if (i <= Timeframe(Timeframe::M5).index()) return {8, 12, 0.5, 0.75, 0.003, 0.003};
  if (i <= Timeframe(Timeframe::M15).index()) return {12, 18, 1.0, 1.5, 0.005, 0.005};
  if (i <= Timeframe(Timeframe::M30).index()) return {15, 23, 1.0, 1.5, 0.008, 0.007};
  return {20, 30, 1.25, 1.9, 0.008, 0.012};
}

// A percentage is a fraction of the price: a stop of 0.02 at price 100 puts a buy's stop at 98 and
// a sell's at 102. Other kinds are distances in price. An unset, zero or negative value gives 0.0.
double configured_price(std::optional<double> value, std::optional<core::AmountKind> kind, SignalAction action,
                        double price, double toward) {
  // toward: -1 moves a buy's level below the price (stop), +1 above (target).
  const double c = value.value_or(0.0);
  if (action == SignalAction::Hold) return price;
  if (!(c > 0.0)) return 0.0;
  const double side = (action == SignalAction::Buy ? 1.0 : -1.0) * toward;
  if (kind == core::AmountKind::Percentage) return price * (1.0 + side * c);
  return price + side * c;
}

// Rounds down, so a lot cut to fit a limit does not creep back over it: 0.578 becomes 0.57.
double floor_cents(double lot) { return std::floor(lot * 100.0) / 100.0; }

}  // namespace

double stop_loss_price(const core::BotConfig& config, SignalAction action, double price) {
  return configured_price(config.stop_loss, config.stop_loss_type, action, price, -1.0);
}

double take_profit_price(const core::BotConfig& config, SignalAction action, double price) {
  return configured_price(config.take_profit, config.take_profit_type, action, price, 1.0);
}

double fallback_spread_pips(std::string_view symbol) { return fallback_spread_pips(core::classify_symbol(symbol)); }

double fallback_spread_pips(const core::SymbolClass& symbol) {
  if (symbol.has("XAU")) return 3.0;
  if (symbol.has("JPY")) return 2.0;
  if (symbol.has("SEK") || symbol.has("NOK") || symbol.has("CNH")) return 3.0;
  return 1.5;
}

StopTargetDistances stop_target_distances(std::string_view symbol, Timeframe tf, double atr, double spread_pips,
                                          double close) {
  return stop_target_distances(core::classify_symbol(symbol), tf, atr, spread_pips, close);
}

StopTargetDistances stop_target_distances(const core::SymbolClass& symbol, Timeframe tf, double atr,
                                          double spread_pips, double close) {
  const bool gold = symbol.has("XAU");
  const double class_factor = gold ? 0.7 : symbol.has("JPY") ? 1.1 : 1.0;
  const StopRow row = stop_row(tf, gold);
  const double pip = symbol.pip_size;

  const double spread = spread_pips * pip;
  double sl = class_factor * row.sl_factor * atr;
  double tp = class_factor * row.tp_factor * atr;
  const double min_sl = row.min_sl_pips * pip;
  const double min_tp = row.min_tp_pips * pip;
  if (is_short_bar(tf)) {
    // Short bars hold the stop between one and two times its minimum; the target gets just its
    // upper bound here, as its minimum follows below.
    sl = std::clamp(sl, min_sl, 2.0 * min_sl);
    tp = std::min(tp, 2.0 * min_tp);
  } else {
    sl = std::max(sl, min_sl);
  }
  // The spread shortens the target but cannot push it under 80% of its minimum.
  tp = std::max(std::max(tp, min_tp) - spread, 0.8 * min_tp);
  sl = sl + spread;
  // Has to follow the spread step, so that the ratio is measured against the widened stop.
  tp = std::max(tp, 1.5 * sl);
  const double cap = (gold ? row.cap_gold : row.cap_other) * close;
  // Applied after the minimums and the spread, so the cap wins over both: at price 1.1 a cap of
  // 0.003 holds the stop to 0.0033.
  sl = std::min(sl, cap);
  tp = std::min(tp, 2.5 * cap);
  tp = std::max(tp, (tf == Timeframe::M1 ? 1.0 : 1.5) * sl);
  return {sl, tp};
}

// A quarter of the Kelly fraction, held between 0.1% and 2%. A win rate of 0.35 with reward/risk 2
// gives (0.70 - 0.65) / 2 * 0.25 = 0.00625. A losing record still risks 0.1%, and fewer than 20
// trades or no usable ratio gives 1%.
double risk_fraction(const RollingStats& rolling) {
  if (rolling.total < 20) return 0.01;
  const auto& h = rolling.history;
  const double p =
      h.empty() ? 0.0 : static_cast<double>(std::ranges::count_if(h, [](double x) { return x > 0.0; })) /
                            static_cast<double>(h.size());
  const double r = rolling_reward_risk(h);
  if (!(r > 0.0)) return 0.01;
  const double k = (r * p - (1.0 - p)) / r * 0.25;
  return std::min(std::max(k, 0.001), 0.02);
}

double risk_sized_lot(double base, double fraction, double sl_pips, double pip_value, double lot_size,
                      double leverage, double drawdown_mult, double lot_mult) {
  // Money at risk divided by the loss per lot at the stop: 1% of 10000 over 25 pips at 10 per pip
  // is 100 / 250 = 0.4 lots. Without a stop distance or pip value the configured lot is used.
  const double raw = sl_pips > 0.0 && pip_value > 0.0 ? base * fraction / (sl_pips * pip_value) : lot_size;
  const double lev = std::max(leverage, 1.0);
  double lot = drawdown_mult * raw * lot_mult * lev;
  // The configured lot is a floor even after the drawdown and tier multipliers have cut the size;
  // ten times that lot, times leverage, is the ceiling.
  lot = std::max(lot, lot_size);
  lot = std::min(lot, lev * lot_size * 10.0);
  return std::round(lot * 100.0) / 100.0;
}

MarginFit fit_lot_to_margin(std::string_view symbol, double lot, double close, double margin_free,
                            std::int64_t account_leverage, double leverage, double sl_pips, double pip_value,
                            double base) {
  return fit_lot_to_margin(core::classify_symbol(symbol), lot, close, margin_free, account_leverage, leverage, sl_pips,
                           pip_value, base);
}

MarginFit fit_lot_to_margin(const core::SymbolClass& symbol, double lot, double close, double margin_free,
                            std::int64_t account_leverage, double leverage, double sl_pips, double pip_value,
                            double base) {
  const double cs = symbol.contract_size;
  // The larger of the account's and the configured leverage counts, and at least 1, which also
  // keeps the division valid.
  const double l = std::max(static_cast<double>(account_leverage), std::max(leverage, 1.0));
  const double required = cs * lot * close / l;
  if (margin_free >= 1.1 * required) return {lot, required};
  // Solves the 10% margin reserve for the lot. With 700 free, contract size 100000, price 1.1 and
  // leverage 100 it is 70000 / 121000 = 0.578, so 0.57.
  double lot2 = std::max(floor_cents(margin_free * l / (1.1 * cs * close)), 0.01);
  // Checks again because raising the lot to 0.01 may ask for more margin than there is; then no
  // lot fits.
  if (margin_free < 1.1 * cs * lot2 * close / l) return {std::nullopt, required};
  // A lot that had to shrink is also held to a loss of 5% of the base at the stop, though not
  // below 0.01. A lot that fitted at once returned earlier and skips this.
  if (sl_pips * pip_value * lot2 > 0.05 * base) {
    lot2 = std::max(floor_cents(0.05 * base / (sl_pips * pip_value)), 0.01);
  }
  return {lot2, required};
}

bool size_entry(const core::BotConfig& config, const core::SymbolClass& symbol_class, RiskTracker& risk,
                const PositionManager& positions, const RollingStats& rolling, CycleMeasures& measures,
                std::uint32_t& skip_cycles, BrokerBridge& orders, const CycleValues& cycle, EntryCandidate& e) {
  const std::string& symbol = config.symbol;
  const std::string& prefix = cycle.prefix;
  const SignalAction action = e.signal.action;
  const double close = cycle.price;

  if (risk.is_killed()) {
    log::warn(kTarget, cycle_log::prefixed(prefix, "drawdown kill switch active — all trading halted"),
              {log::field("symbol", symbol)});
    return false;
  }
  if (risk.target_hit()) {
    log::info(kTarget, cycle_log::prefixed(prefix, "profit/loss target reached — trading stopped"),
              {log::field("symbol", symbol)});
    return false;
  }
  if (risk.is_halted(cycle.now)) {
    log::info(kTarget, cycle_log::prefixed(prefix, "consecutive loss halt active — waiting"),
              {log::field("symbol", symbol)});
    return false;
  }
  // These two strategies skip the tracker's position check, but the position manager and the
  // per-symbol limit below still apply to them.
  const bool account_caps =
      config.strategy != core::StrategyType::ElliottWave && config.strategy != core::StrategyType::CanonicalEwRsi;
  if (account_caps && !risk.can_open_position(symbol, cycle.now)) {
    log::info(kTarget, "global position limit or per-symbol limit reached, skipping", {log::field("symbol", symbol)});
    return false;
  }
  if (!positions.admits_new_position()) {
    log::info(kTarget, "position limit reached, waiting for existing trade to close via SL/TP",
              {log::field("symbol", symbol), log::field("open_positions", positions.positions.size())});
    return false;
  }
  const std::size_t open = positions_for_symbol(positions.positions, symbol).size();
  // An unset limit means one open position per symbol.
  const std::uint32_t max = config.max_open_positions.value_or(1);
  if (open >= max) {
    log::info(kTarget, "per-symbol position limit reached, skipping",
              {log::field("symbol", symbol), log::field("open", open), log::field("max", max)});
    return false;
  }
  // Counts down only when a candidate has passed the checks above, so the pause is measured in
  // blocked entries, not in time or in all cycles.
  if (skip_cycles > 0) {
    --skip_cycles;
    return false;
  }

  e.pip = symbol_class.pip_size;
  const std::optional<double> broker_spread = orders.current_spread_pips();
  // A missing, zero or negative broker spread is replaced by the symbol's typical one, as the
  // distances below need a usable value.
  e.spread_pips = broker_spread && *broker_spread > 0.0 ? *broker_spread : fallback_spread_pips(symbol_class);

  // The configured stop and target apply just while there are fewer than 20 candles; from 20 on
  // the ATR distances replace them.
  if (cycle.candles.size() < 20) {
    e.stop_price = stop_loss_price(config, action, close);
    e.target_price = take_profit_price(config, action, close);
  } else {
    const double atr = measures.regime(cycle.candles).atr14;
    const StopTargetDistances d = stop_target_distances(symbol_class, config.timeframe, atr, e.spread_pips, close);
    if (action == SignalAction::Sell) {
      e.stop_price = close + d.sl;
      e.target_price = close - d.tp;
    } else {
      e.stop_price = close - d.sl;
      e.target_price = close + d.tp;
    }
    log::info(kTarget, cycle_log::prefixed(prefix, "SL/TP calculated"),
              {log::field("symbol", symbol), log::field("tf", config.timeframe.name()), fixed("atr", atr, 5),
               fixed("sl_dist_pips", d.sl / e.pip, 1), fixed("tp_dist_pips", d.tp / e.pip, 1)});
  }

  if (GateResult g = spread_gate(e.spread_pips, std::abs(close - e.target_price) / e.pip); !g.passed) {
    log::info(kTarget, cycle_log::prefixed(prefix, "signal blocked by spread filter"),
              {log::field("symbol", symbol), log::field("reason", g.reason.value_or("unknown"))});
    return false;
  }

  e.pip_value = symbol_class.pip_value_per_lot;
  e.sl_pips = std::abs(close - e.stop_price) / e.pip;
  // Uses the configured lot, since e.lot is not known yet: 10 per pip, 0.1 lots and 25 pips make
  // 25. Both limits below test this figure.
  const double trade_risk = e.pip_value * config.lot_size * e.sl_pips;
  if (config.max_loss_limit && trade_risk > *config.max_loss_limit) {
    log::warn(kTarget, "single trade risk exceeds max loss limit, skipping",
              {log::field("symbol", symbol), fixed("trade_risk", trade_risk, 2),
               fixed("max_loss", *config.max_loss_limit, 2), fixed("sl_pips", e.sl_pips, 1)});
    return false;
  }
  if (!risk.approve_trade_risk(cycle.now, trade_risk)) {
    log::warn(kTarget, "global risk exceeds budget, skipping trade",
              {log::field("symbol", symbol), fixed("trade_risk", trade_risk, 2),
               fixed("global_risk", risk.current_risk(), 2), fixed("budget", risk.budget(), 2)});
    return false;
  }

  const double fraction = risk_fraction(rolling);
  const std::optional<AccountSnapshot> account = orders.get_account();
  // Sizes from live equity, or from the risk budget if the broker gives no account.
  e.base = account ? account->equity : risk.budget();
  e.lot = risk_sized_lot(e.base, fraction, e.sl_pips, e.pip_value, config.lot_size, config.leverage,
                         risk.drawdown_lot_multiplier(), e.lot_mult);

  const std::optional<AccountSnapshot> margin = orders.get_account();
  // Without an account snapshot the margin checks are skipped and the lot stays as sized from
  // risk.
  if (!margin) return true;
  const MarginFit fit = fit_lot_to_margin(symbol_class, e.lot, close, margin->margin_free, margin->leverage,
                                          config.leverage, e.sl_pips, e.pip_value, e.base);
  if (!fit.lot) {
    log::warn(kTarget, "insufficient margin even at min lot, skipping trade",
              {log::field("symbol", symbol), fixed("margin_free", margin->margin_free, 2),
               fixed("required", fit.required, 2), fixed("lot", e.lot, 4)});
    return false;
  }
  e.lot = *fit.lot;
  // A level of zero or less is not treated as low, so only values above 0 and below 150 block.
  if (margin->margin_level > 0.0 && margin->margin_level < 150.0) {
    log::warn(kTarget, "margin level too low (<150%), skipping trade",
              {log::field("symbol", symbol), fixed("margin_level", margin->margin_level, 1)});
    return false;
  }
  return true;
}

}  // namespace qz::engine

/*
 * Works out the stop, target and lot a bot trades with and writes them into its configuration. The
 * stop is settled first, from volatility and the budget, because the target and the final lot are
 * derived from it. Market data comes in through two callables that may return nothing, in which
 * case fixed defaults or the budget bound take over. The overload at the end connects those
 * callables to the bridge.
 */
#include "kavrix_desktop/commands/bot_sizing.hpp"

#include "qz_bridge/server.hpp"
#include "qz_core/log.hpp"
#include "qz_core/log_fixed.hpp"
#include "qz_core/symbol.hpp"
#include "qz_engine/trading/regime.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace kavrix::desktop {
namespace {

namespace log = qz::core::log;
constexpr std::string_view kTarget = "kavrix_desktop::commands::trading";

constexpr std::uint32_t kSizingCandles = 50;
// One more than the ATR's period: the sizing's own rule.
constexpr std::size_t kMinAtrCandles = 15;

// What the sizing takes from the symbol's class: reward-to-risk, the least
// stop and the digits of price distances.
struct SizingClass {
  double rr_ratio;
  double min_stop_pips;
  int price_digits;
};

SizingClass sizing_class(const qz::core::SymbolClass& symbol) {
  // Gold is tested first and so prevails over the yen rule.
  if (symbol.has("XAU")) return {2.5, 50.0, 2};
  // Case-sensitive on purpose: the symbol as configured.
  if (symbol.name.find("JPY") != std::string::npos) return {1.5, 5.0, 3};
  return {1.5, 3.0, 5};
}

// For example 2.25 to one digit becomes 22.5, then 23, then 2.3.
double round_to(double x, int digits) {
  const double scale = std::pow(10.0, digits);
  return std::round(x * scale) / scale;  // half away from zero
}

// The shortest form that reads back exactly: 4 rather than 4.0.
log::Field plain(std::string name, double value) { return log::fixed(std::move(name), value, -1); }

}  // namespace

// A loss limit of 150 gives a budget of 1500, of which size_bot risks 15 per trade. bot_start
// rejects limits of zero or less before this is used.
double bot_budget(const qz::core::BotConfig& config) {
  return config.max_loss_limit ? *config.max_loss_limit * 10.0 : 10000.0;
}

// Take a pip of 0.0001 worth 10 per lot, a lot of 0.1, leverage 1, budget 10000 and an ATR of 12
// pips. The risk is 100 and the budget bound 100 pips; the stop becomes 24 pips, the target 36,
// the distances 0.0024 and 0.0036. The lot is then 100 / (10 * 24) = 0.4167, cut to 0.41.
void size_bot(qz::core::BotConfig& config, const SymbolInfoSource& info, const CandleSource& latest_candles) {
  const std::string& symbol = config.symbol;

  double broker_min = 0.01;
  if (auto first = info(); first && first->volume_min > 0.0) broker_min = first->volume_min;
  double lot = config.lot_size;
  // Raised before the budget bound is computed, since that bound depends on the lot.
  if (lot < broker_min) {
    log::warn(kTarget, "lot_size below broker minimum, clamping",
              {log::field("symbol", symbol), plain("received_lot_size", lot), plain("broker_min", broker_min)});
    lot = broker_min;
  }

  const double budget = bot_budget(config);
  const qz::core::SymbolClass symbol_class = qz::core::classify_symbol(symbol);
  const double pip = symbol_class.pip_size;
  const double pip_value = symbol_class.pip_value_per_lot;
  const double position_pip_value = pip_value * lot;
  const SizingClass cls = sizing_class(symbol_class);
  // Two price digits occur only in the gold row of sizing_class, so a change to that table must
  // keep this true.
  const bool gold = cls.price_digits == 2;

  std::optional<double> atr_pips;
  if (const auto candles = latest_candles(); candles && candles->size() >= kMinAtrCandles) {
    const double atr = qz::engine::regime_measures(*candles).atr14;
    atr_pips = atr / pip;
    log::info(kTarget, "ATR(14) calculated from live candles",
              {log::field("symbol", symbol), log::field("tf", config.timeframe.name()),
               log::fixed("atr_price", atr, 5), log::fixed("atr_pips", *atr_pips, 1)});
  }

  const double max_risk = budget * 0.01;
  // The stop distance at which the configured lot would lose the whole risk amount; 500 stands in
  // where the division is impossible.
  const double budget_max_sl = position_pip_value > 0.0 ? max_risk / position_pip_value : 500.0;

  // The lower bounds come last and prevail when the bounds cross.
  double stop = atr_pips ? 2.0 * *atr_pips : budget_max_sl;
  // With a budget bound of 2 pips and a least stop of 3, the stop is 3.
  stop = std::max(std::min(stop, budget_max_sl), cls.min_stop_pips);
  // Gold takes its target from the ATR, not from the bounded stop: an ATR of 40 pips gives 2.5 *
  // 80 = 200 even if the budget cut the stop to 50.
  double target = (gold && atr_pips) ? cls.rr_ratio * 2.0 * *atr_pips : cls.rr_ratio * stop;
  // A stop of 900 pips at ratio 1.5 asks for 1350, is capped to 1000 and then lifted to 1080.
  target = std::max(std::min(target, 1000.0), 1.2 * stop);

  const double sl_pips = round_to(stop, 1);
  const double tp_pips = round_to(target, 1);
  const double sl_price_dist = round_to(sl_pips * pip, cls.price_digits);
  const double tp_price_dist = round_to(tp_pips * pip, cls.price_digits);
  config.stop_loss = sl_price_dist;
  config.take_profit = tp_price_dist;
  // The values are now price distances, so the kinds must change with them; a leftover percentage
  // kind would make level_from_config in bot_start.cpp multiply them by the entry price.
  config.stop_loss_type = qz::core::AmountKind::Amount;
  config.take_profit_type = qz::core::AmountKind::Amount;

  const double leverage = std::max(config.leverage, 1.0);
  if (sl_pips > 0.0 && pip_value > 0.0) {
    // The lot is computed afresh from the final stop. The configured lot has had its effect
    // through the budget bound and is replaced here.
    const double base_lot = max_risk / (pip_value * sl_pips);
    const double optimal_lot = leverage * base_lot;
    double step = 0.01, lowest = 0.01, highest = 100.0;
    // The broker's limits are adopted together and only with a positive step, which the division
    // below needs.
    if (auto again = info(); again && again->volume_step > 0.0) {
      step = again->volume_step;
      lowest = std::max(again->volume_min, 0.01);
      highest = again->volume_max;
    }
    // Rounds down to a whole step so that stepping does not add risk. The clamp that follows lets
    // the lowest lot prevail over the highest.
    double final_lot = step * std::floor(optimal_lot / step);
    final_lot = std::max(std::min(final_lot, highest), lowest);
    final_lot = round_to(final_lot, 2);
    log::info(kTarget, "dynamic lot sizing",
              {log::field("symbol", symbol), plain("user_lot", lot), log::fixed("base_lot", base_lot, 4),
               plain("leverage", leverage), log::fixed("optimal_lot", optimal_lot, 4), plain("final_lot", final_lot),
               plain("sl_pips", sl_pips), plain("pvsl", pip_value), log::fixed("max_risk", max_risk, 2)});
    lot = final_lot;
  } else if (leverage > 1.0) {
    // Without a usable stop or pip value, leverage simply multiplies the configured lot.
    lot = round_to(leverage * lot, 2);
  }
  config.lot_size = lot;

  std::vector<log::Field> fields = {log::field("symbol", symbol), plain("lot_size", lot)};
  if (atr_pips) fields.push_back(log::fixed("atr_pips", *atr_pips, 1));
  fields.push_back(log::fixed("budget_max_sl", budget_max_sl, 1));
  fields.push_back(plain("sl_pips", sl_pips));
  fields.push_back(plain("tp_pips", tp_pips));
  fields.push_back(plain("sl_price_dist", sl_price_dist));
  fields.push_back(plain("tp_price_dist", tp_price_dist));
  fields.push_back(plain("win_rate", 50.0));
  fields.push_back(plain("rr_ratio", cls.rr_ratio));
  log::info(kTarget, "SL/TP calculated (ATR + learning + budget)", std::move(fields));

  log::info(kTarget, "bot_start config",
            {log::field("symbol", symbol), log::field("bot_id", config.effective_bot_id()),
             plain("lot_size", config.lot_size), log::field("strategy", config.strategy.as_str()),
             log::field("timeframe", config.timeframe.name())});
}

// The lambdas capture by reference and are called only while size_bot runs. A failed request
// becomes an empty optional, so sizing falls back to its defaults instead of failing the start.
void size_bot(qz::core::BotConfig& config, qz::bridge::BridgeServer& bridge) {
  size_bot(
      config,
      [&]() -> std::optional<qz::core::MT5SymbolInfo> {
        auto got = bridge.get_symbol_info(config.symbol);
        if (!got) return std::nullopt;
        return std::move(*got);
      },
      [&]() -> std::optional<std::vector<qz::core::Candle>> {
        auto got = bridge.get_candles(config.symbol, config.timeframe.name(), kSizingCandles);
        if (!got) return std::nullopt;
        return std::move(*got);
      });
}

}  // namespace kavrix::desktop

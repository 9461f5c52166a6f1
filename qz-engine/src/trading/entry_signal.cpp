/*
 * Turns the cycle's candles into an entry candidate, or nothing when no entry is due.
 * entry_signal() checks the trading session, settles the regime, picks a primary strategy with its
 * confirmers and runs the primary. Only a Buy or Sell goes on to the optional strict confirmation
 * and then to the confirmers' vote. The result carries the signal, the voters and the confirm
 * multiplier, which the entry filters read later.
 */
#include "qz_engine/trading/entry_signal.hpp"

#include "cycle_log.hpp"
#include "qz_engine/trading/strategy_picks.hpp"
#include "qz_engine/trading/wave_overlay.hpp"

#include <algorithm>
#include <chrono>

namespace qz::engine {

namespace log = core::log;
using cycle_log::kTarget;
using core::SignalAction;
using core::StrategyType;

namespace {

// Flooring to the day gives the time since UTC midnight: 14:30:00 is 52200.
std::int64_t seconds_of_day(core::Timestamp now) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(now);
  return (secs - std::chrono::floor<std::chrono::days>(secs)).count();
}

// Both ends are inclusive, so 7 to 10 lasts until 10:59:59.
bool within(std::uint32_t h, std::uint32_t from, std::uint32_t to) { return h >= from && h <= to; }

// The configured parameters of one strategy over the base ones.
core::ParamMap params_for(const BotRuntime& rt, const core::ParamMap& base, std::string_view name) {
  core::ParamMap params = base;
  if (auto it = rt.param_overrides.find(name); it != rt.param_overrides.end()) {
    for (const auto& [k, v] : it->second) params[k] = v;
  }
  return params;
}

}  // namespace

std::uint32_t utc_hour(core::Timestamp now) { return static_cast<std::uint32_t>(seconds_of_day(now) / 3600); }

bool in_liquid_session(std::string_view symbol, core::Timeframe tf, core::Timestamp now) {
  return in_liquid_session(core::classify_symbol(symbol), tf, now);
}

bool in_liquid_session(const core::SymbolClass& symbol, core::Timeframe tf, core::Timestamp now) {
  const bool jpy = symbol.has("JPY");
  // JPY wins over gold, so a symbol that has both follows the JPY hours.
  const bool gold = !jpy && symbol.has("XAU");
  const std::uint32_t h = utc_hour(now);
  if (is_short_bar(tf)) {
    if (jpy) return within(h, 0, 2) || within(h, 7, 10) || within(h, 13, 16);
    if (gold) return true;
    return within(h, 7, 10) || within(h, 13, 16);
  }
  // 75600 seconds is 21:00, so JPY stops at 20:59:59, while the hour ranges below run to 21:59:59.
  if (jpy) return seconds_of_day(now) < 75600;
  if (gold) return within(h, 7, 21);
  return within(h, 6, 21);
}

bool is_wave_strategy(StrategyType kind) {
  return kind == StrategyType::ElliottWave || kind == StrategyType::CanonicalEwRsi ||
         kind == StrategyType::CanonicalRsiWave;
}

// Tries the sources in order: a wave strategy keeps the configured list as it is; a configured
// list otherwise confirms the configured strategy; without a list, longer bars use the symbol's
// picks and short bars run a single strategy.
StrategyChoice choose_strategies(const core::BotConfig& config, MarketRegime regime, std::uint32_t hour) {
  const StrategyType s = config.strategy;
  if (is_wave_strategy(s)) return {s, config.top_strategies};
  if (!config.top_strategies.empty()) {
    std::vector<StrategyType> list{s};
    // Starting the list with the primary removes it and repeats from the confirmers: primary A
    // with B, A, B leaves just B.
    for (StrategyType t : config.top_strategies) {
      if (std::ranges::find(list, t) == list.end()) list.push_back(t);
    }
    return {s, std::vector<StrategyType>(list.begin() + 1, list.end())};
  }
  if (!is_short_bar(config.timeframe)) {
    StrategyPicks picks = add_session_confirmer(symbol_strategy_picks(config.symbol, regime), session_bucket(hour));
    // The picks choose the primary here, so the configured strategy joins as a confirmer unless it
    // is already among them.
    if (s != picks.primary && std::ranges::find(picks.confirmers, s) == picks.confirmers.end()) {
      picks.confirmers.push_back(s);
    }
    return {picks.primary, std::move(picks.confirmers)};
  }
  if (s.is_composite()) return {default_primary_for_symbol(config.symbol), {}};
  return {s, {}};
}

double confirm_multiplier(SignalAction primary, std::span<const ConfirmerOutcome> outcomes) {
  if (outcomes.empty()) return 1.0;
  std::size_t agree = 0;
  std::size_t disagree = 0;
  for (const auto& o : outcomes) {
    if (!o.action) continue;
    if (*o.action == primary) {
      ++agree;
    } else if (*o.action != SignalAction::Hold) {
      ++disagree;
    }
  }
  const auto n = static_cast<double>(outcomes.size());
  // Tested before agreement, because with three confirmers two against and one in favour would
  // otherwise reach the 0.33 step and give 1.0.
  if (static_cast<double>(disagree) / n > 0.5) return 0.25;
  // 0.66 and 0.33 sit just under two thirds and one third, so 2 of 3 gives 1.5 and 1 of 3 gives
  // 1.0. Confirmers that hold or have no signal still count in n and dilute both shares.
  if (static_cast<double>(agree) / n >= 0.66) return 1.5;
  if (static_cast<double>(agree) / n >= 0.33) return 1.0;
  return disagree == 0 ? 0.75 : 0.5;
}

std::optional<EntryCandidate> entry_signal(BotRuntime& rt, const BotHandles& handles, const CycleValues& cycle) {
  const core::BotConfig& config = rt.config;
  const std::string& symbol = config.symbol;

  const std::uint32_t hour = utc_hour(cycle.now);
  if (!in_liquid_session(rt.symbol_class(), config.timeframe, cycle.now)) {
    log::info(kTarget, "outside liquid trading session, skipping new entries",
              {log::field("symbol", symbol), log::field("hour", hour)});
    return std::nullopt;
  }

  EntryCandidate c;
  c.session_hour = hour;
  if (config.strategy_window) c.base_params["window"] = static_cast<double>(*config.strategy_window);
  if (config.strategy_tolerance) c.base_params["tolerance"] = *config.strategy_tolerance;

  if (cycle.candles.size() >= RegimeClassifier::min_candles) {
    c.regime = rt.regime.classify(cycle.candles.size(), rt.measures.regime(cycle.candles));
  } else {
    // With too few candles to classify, the last known regime stays in force.
    c.regime = rt.regime.current;
  }

  StrategyChoice choice = choose_strategies(config, c.regime, hour);
  c.primary = choice.primary;
  c.primary_name = std::string(choice.primary.as_str());
  c.confirmers = std::move(choice.confirmers);

  core::ParamMap primary_params = params_for(rt, c.base_params, c.primary_name);
  // Set after the overrides, so the runtime's timestamp replaces a configured value of the same
  // name. Timestamps below 1 are not passed on.
  if (c.primary == StrategyType::CanonicalRsiWave && rt.rsi_wave_last_signal_ts >= 1) {
    primary_params["last_signal_ts"] = static_cast<double>(rt.rsi_wave_last_signal_ts);
  }
  if (c.primary == StrategyType::CanonicalEwRsi && rt.ewrsi_last_signal_ts >= 1) {
    primary_params["last_signal_ts"] = static_cast<double>(rt.ewrsi_last_signal_ts);
  }

  const core::Signal signal = rt.registry->analyze(c.primary, cycle.candles, primary_params);

  // Runs before the signal is judged, so waves are drawn even in cycles without an entry. A
  // drawing failure is logged and does not stop the entry.
  if (is_wave_strategy(c.primary) && signal.metadata) {
    if (auto overlay = build_wave_overlay(symbol, *signal.metadata, cycle.candles)) {
      if (auto drawn = handles.chart_overlay->draw_waves(*overlay); !drawn) {
        log::warn(kTarget, "failed to draw waves on chart",
                  {log::field("symbol", symbol), log::field("error", drawn.error())});
      }
    }
  }

  const bool actionable =
      signal.signal && (signal.signal->action == SignalAction::Buy || signal.signal->action == SignalAction::Sell);
  if (!actionable) {
    if (c.primary == StrategyType::CanonicalEwRsi || c.primary == StrategyType::CanonicalRsiWave) {
      log::info(kTarget, c.primary_name + ": no actionable signal this poll",
                {log::field("symbol", symbol), log::field("reason", signal.error.value_or(""))});
    }
    return std::nullopt;
  }
  c.signal = *signal.signal;
  const SignalAction action = c.signal.action;

  if (config.confirm_strategy) {
    const StrategyType kind = *config.confirm_strategy;
    const core::Signal confirm =
        rt.registry->analyze(kind, cycle.candles, params_for(rt, c.base_params, kind.as_str()));
    // Stricter than the vote below: a confirm strategy that holds or gives no signal stops the
    // trade too, on every timeframe.
    if (!confirm.signal || confirm.signal->action != action) {
      log::info(kTarget, "strict confirm gate skipped trade (confirm not aligned)",
                {log::field("symbol", symbol), log::field("primary", c.primary_name),
                 log::field("confirm", kind.as_str()), log::field("primary_action", cycle_log::action_name(action))});
      return std::nullopt;
    }
  }

  c.voters = {c.primary_name};
  c.bar_minutes = minutes_per_bar(config.timeframe);

  // One-minute bars skip the vote, so confirm_mult keeps its initial value and the primary is the
  // sole voter.
  if (config.timeframe != core::Timeframe::M1) {
    std::vector<ConfirmerOutcome> outcomes;
    for (StrategyType kind : c.confirmers) {
      const std::string name(kind.as_str());
      const core::Signal s = rt.registry->analyze(kind, cycle.candles, params_for(rt, c.base_params, name));
      std::optional<SignalAction> outcome;
      if (s.signal) outcome = s.signal->action;
      if (outcome == SignalAction::Buy || outcome == SignalAction::Sell) c.voters.push_back(name);
      // A confirmer without a signal is recorded with an empty action, so that it still counts in
      // the total.
      outcomes.push_back({name, outcome});
    }
    c.confirm_mult = confirm_multiplier(action, outcomes);
    // confirm_multiplier() returns 0.25 just for a majority against; its next lowest value, 0.5,
    // passes.
    if (c.confirm_mult <= 0.25) {
      log::info(kTarget, "confirmers veto: majority disagree with primary signal",
                {log::field("symbol", symbol), cycle_log::fixed("confirm_mult", c.confirm_mult, 2)});
      return std::nullopt;
    }
  }
  return c;
}

}  // namespace qz::engine

/*
 * Carries one entry candidate from the gold rules to a tracked position. place_entry runs the
 * steps in a fixed order: gold_rules may refuse or resize the candidate, a trade id is drawn, the
 * order is sent, its row is stored, and register_entry then updates the risk tracker, gold state,
 * position list and chart. Nothing is registered locally until the row exists, and an order whose
 * row fails is closed again. The candidate is changed in place, so later steps see the approved
 * lot, stop and target.
 */
#include "qz_engine/trading/order_placement.hpp"

#include "cycle_log.hpp"
#include "qz_core/json.hpp"
#include "qz_core/time.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <cmath>

namespace qz::engine {

namespace log = core::log;
namespace json = core::json;
using core::SignalAction;
using cycle_log::fixed;
using cycle_log::kTarget;

namespace {

std::optional<GoldTier> gold_tier(std::string_view tier) {
  if (tier == "A") return GoldTier::A;
  if (tier == "B") return GoldTier::B;
  if (tier == "C") return GoldTier::C;
  // gold_rules lets a signal with an unknown tier through without the ladder, so it gets no exit
  // plan.
  return std::nullopt;
}

// The result indexes the per-trade money caps in GoldRisk::evaluate_entry: 1 minute gives bucket 0
// and cap 4, 5 gives 1 and 7, 15 gives 2 and 23, and 16 or more gives 3 and 37.
std::uint32_t timeframe_bucket(std::uint32_t bar_minutes) {
  if (bar_minutes < 2) return 0;
  if (bar_minutes <= 5) return 1;
  if (bar_minutes <= 15) return 2;
  return 3;
}

std::chrono::sys_days utc_date(core::Timestamp t) { return std::chrono::floor<std::chrono::days>(t); }

// The time of entry: the newest candle's in replay, else the clock's.
std::chrono::sys_seconds entry_time(const BotRuntime& rt, const CycleValues& cycle) {
  // Needs at least one candle; back() on an empty list is undefined.
  if (cycle.replay) return cycle.candles.back().time;
  return std::chrono::floor<std::chrono::seconds>(rt.clock());
}

}  // namespace

bool system_random_bytes(std::span<unsigned char> out) {
  // RAND_bytes returns 1 only on success; any other value means the buffer must not be used.
  return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

// Builds a version 4 UUID, or returns an io error when the random source fails, so that no id is
// made from the zeroed buffer.
core::Result<std::string> new_trade_id(const BotRuntime::RandomBytes& random) {
  std::array<unsigned char, 16> b{};
  if (!random(b)) return std::unexpected(core::CoreError::io("random source failed: no trade id"));
  // These two lines set the version and variant bits and keep the other random bits: a byte of
  // 0xff becomes 0x4f here and 0xbf in b[8].
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", b[i]);
  }
  return out;
}

std::string trade_metadata(double sl, std::string_view source, std::string_view strategy, std::string_view timeframe,
                           double tp, std::span<const std::string> voters) {
  // nlohmann's plain json keeps its keys sorted.
  nlohmann::json o = nlohmann::json::object();
  o["sl"] = sl;
  o["source"] = source;
  o["strategy"] = strategy;
  o["timeframe"] = timeframe;
  o["tp"] = tp;
  o["voting_strategies"] = nlohmann::json(std::vector<std::string>(voters.begin(), voters.end()));
  return json::to_string(o);
}

// Returns a view of a literal rather than of the argument, so it outlives the string passed in.
// Labels outside the list, S4 among them, give "?".
std::string_view gold_setup_label(std::string_view setup) {
  for (std::string_view known : {"S1", "S2", "S3", "S5", "S6", "S7"}) {
    if (setup == known) return known;
  }
  return "?";
}

// Hands the sink copies of the full marker and connector lists on each call. A failed draw is only
// logged, so the chart cannot hold up trading.
void draw_trade_markers(BotRuntime& rt) {
  if (rt.markers.empty() && rt.connectors.empty()) return;
  TradeMarkers all{rt.config.symbol, rt.markers, rt.connectors};
  if (auto drawn = rt.marker_sink->draw_trades(std::move(all)); !drawn) {
    log::warn(kTarget, "failed to draw trade markers on chart",
              {log::field("symbol", rt.config.symbol), log::field("error", drawn.error())});
  }
}

namespace {

// The gold daily cap and risk ladder, for a gold signal with a setup and a
// tier; false when they refuse the entry. On approval the ladder's lot, stop
// and first target replace the sized ones and `plan` holds the exit plan.
bool gold_rules(BotRuntime& rt, const BotHandles& handles, const CycleValues& cycle, EntryCandidate& e,
                std::optional<GoldExitPlan>& plan) {
  const std::string& symbol = rt.config.symbol;
  const std::string& prefix = cycle.prefix;
  // Returning true with `plan` still empty means the ordinary sizing stands and register_entry
  // skips the gold steps.
  if (!GoldRisk::is_gold_symbol(rt.symbol_class()) || !e.signal.setup || !e.signal.tier) return true;
  const std::string& setup = *e.signal.setup;
  // This date is set in register_entry, once a trade is recorded, while GoldRisk counts S6
  // approvals on its own; either one can refuse.
  if (setup == "S6" && rt.s6_last_entry_date == utc_date(cycle.now)) {
    log::info(kTarget, cycle_log::prefixed(prefix, "S6 daily cap reached — already took one S6 entry today"),
              {log::field("symbol", symbol)});
    return false;
  }
  const std::optional<GoldTier> tier = gold_tier(*e.signal.tier);
  if (!tier) return true;

  const std::optional<AccountSnapshot> account = handles.orders->get_account();
  // Must come before evaluate_entry, which takes the risk as a share of this equity. Without an
  // account snapshot the risk budget stands in.
  rt.gold->update_equity(account ? account->equity : rt.risk->budget());
  std::vector<double> levels = tp_levels_or_single(e.signal, e.target_price);
  const double stop = e.signal.stop_loss.value_or(e.stop_price);
  GoldEntryDecision decision = rt.gold->evaluate_entry(cycle.now, std::move(levels), *tier,
                                                       timeframe_bucket(e.bar_minutes), setup, cycle.price, stop);
  if (auto* rejected = std::get_if<GoldRejection>(&decision)) {
    log::info(kTarget, cycle_log::prefixed(prefix, "gold_risk rejected entry"),
              {log::field("symbol", symbol), log::field("reason", rejected->reason)});
    return false;
  }
  auto& approved = std::get<GoldApproval>(decision);
  e.lot = approved.lot;
  e.stop_price = approved.sl;
  if (!approved.tp_levels.empty()) e.target_price = approved.tp_levels.front();
  // Uses the same price and stop that sized the lot, so the plan's r equals the stop distance
  // behind that lot.
  plan.emplace(approved.tp_levels, e.signal.action == SignalAction::Buy, cycle.price, approved.sl);
  log::info(kTarget, cycle_log::prefixed(prefix, "gold_risk approved entry"),
            {log::field("symbol", symbol), log::field("setup", gold_setup_label(setup)),
             log::field("tier", *e.signal.tier), fixed("lot", e.lot, 2), fixed("sl", e.stop_price, 2)});
  return true;
}

// The order at the terminal; its ticket, or none when the terminal refused it
// (a margin refusal skips the next six entries).
std::optional<std::int64_t> send_entry_order(BotRuntime& rt, BrokerBridge& orders, const EntryCandidate& e) {
  const std::string& symbol = rt.config.symbol;
  auto ticket = orders.send_order(e.signal.action, symbol, e.lot, e.stop_price, e.target_price);
  if (!ticket) {
    if (ticket.error().reason() == core::CoreError::Reason::NotEnoughMoney) {
      log::warn(kTarget, "insufficient margin — skipping trade", {log::field("symbol", symbol)});
      rt.skip_cycles = 6;
    } else {
      log::error(kTarget, "order placement failed",
                 {log::field("symbol", symbol), log::field("error", ticket.error().to_string())});
    }
    return std::nullopt;
  }
  // An accepted order clears a pause left by an earlier margin refusal.
  rt.skip_cycles = 0;
  return *ticket;
}

// The trade row of a filled order. When it cannot be written the order is
// closed again: left open, the position would be invisible to the bot and
// every later cycle would open another one.
core::Result<OpenedTrade> record_trade(const BotRuntime& rt, const BotHandles& handles, const CycleValues& cycle,
                                       const EntryCandidate& e, std::string trade_id, std::int64_t ticket) {
  const core::BotConfig& config = rt.config;
  OpenedTrade trade;
  trade.trade_id = std::move(trade_id);
  trade.symbol = config.symbol;
  trade.bot_id = config.effective_bot_id();
  trade.action = std::string(core::as_str(e.signal.action));
  trade.entry_price = cycle.price;
  trade.lot = e.lot;
  trade.strategy = e.primary_name;
  trade.reason = e.signal.reason;
  trade.ticket = ticket;
  trade.metadata = trade_metadata(e.stop_price, config.source.value_or("auto"), e.primary_name,
                                  config.timeframe.name(), e.target_price, e.voters);
  if (auto stored = handles.trade_store->insert_trade(trade); !stored) {
    // The store's error is returned whether or not this close succeeds; a failed close is only
    // logged.
    if (auto closed = handles.orders->close_position(config.symbol, ticket); !closed) {
      log::error(kTarget, "failed to close unrecorded order",
                 {log::field("symbol", config.symbol), log::field("ticket", ticket),
                  log::field("error", closed.error())});
    }
    return std::unexpected(std::move(stored).error());
  }
  return trade;
}

// A recorded trade everywhere the bot and the account track it: the risk
// tracker, the gold exit plan, the position list, the wave strategies'
// last-signal time and the chart's entry marker.
void register_entry(BotRuntime& rt, const CycleValues& cycle, const EntryCandidate& e, const OpenedTrade& trade,
                    std::optional<GoldExitPlan> plan) {
  const std::string& symbol = rt.config.symbol;
  const std::string& prefix = cycle.prefix;
  const double close = cycle.price;

  // The stop distance in pips times the money per pip: pip value 10, lot 0.2, a distance of 0.0050
  // and a pip of 0.0001 give 50 * 10 * 0.2 = 100. e.pip must not be zero.
  const double risk_added = e.pip_value * e.lot * std::abs(close - e.stop_price) / e.pip;
  // Held until finalise releases it by trade id and ticket when the position ends.
  rt.risk->hold(HeldPosition{.trade_id = trade.trade_id, .ticket = trade.ticket, .symbol = symbol, .risk = risk_added});

  // gold_rules fills the plan only after it has seen both a setup and a tier, which is why they
  // are dereferenced here without a test.
  if (plan) {
    // From here evaluate_entry refuses another gold entry, until record_close lowers the count.
    rt.gold->register_open();
    rt.gold_tables.register_entry(trade.trade_id, std::move(*plan), close);
    if (*e.signal.setup == "S6") rt.s6_last_entry_date = utc_date(cycle.now);
    log::info(kTarget, cycle_log::prefixed(prefix, "gold exit plan registered"),
              {log::field("symbol", symbol), log::field("trade_id", trade.trade_id),
               log::field("setup", gold_setup_label(*e.signal.setup)), log::field("tier", *e.signal.tier)});
  }

  const std::chrono::sys_seconds opened_at = entry_time(rt, cycle);
  // opened_cycle lets manage_open_positions leave the position alone during the cycle that opened
  // it, and best_price starts at the entry so later candles can only improve it.
  rt.positions.add(OpenPosition{.ticket = trade.ticket,
                                .trade_id = trade.trade_id,
                                .symbol = symbol,
                                .strategy = e.primary_name,
                                .entry_price = close,
                                .lot = e.lot,
                                .stop_loss = e.stop_price,
                                .take_profit = e.target_price,
                                .best_price = close,
                                .opened_at = opened_at,
                                .opened_cycle = rt.cycle,
                                .action = e.signal.action,
                                .risk_added = risk_added});
  log::info(kTarget, cycle_log::prefixed(prefix, "new position opened"),
            {log::field("symbol", symbol), log::field("trade_id", trade.trade_id), log::field("action", trade.action),
             fixed("price", close, 5), fixed("sl", e.stop_price, 5), fixed("tp", e.target_price, 5),
             log::field("reason", trade.reason)});

  // Taken from the newest candle rather than the clock, so it is the same in replay and live.
  const std::int64_t last_time = core::to_unix(cycle.candles.back().time);
  if (e.primary == core::StrategyType::CanonicalEwRsi) rt.ewrsi_last_signal_ts = last_time;
  if (e.primary == core::StrategyType::CanonicalRsiWave) rt.rsi_wave_last_signal_ts = last_time;

  rt.markers.push_back(TradeMarker{.trade_id = trade.trade_id,
                                   .marker_type = "entry",
                                   .action = trade.action,
                                   .price = close,
                                   .time = core::format_ea_time(opened_at),
                                   .stop_loss = e.stop_price,
                                   .take_profit = e.target_price,
                                   .profit = std::nullopt,
                                   .reason = std::nullopt,
                                   .strategy = e.primary_name,
                                   .lot_size = e.lot});
  draw_trade_markers(rt);
}

}  // namespace

// A refusal by the gold rules or the terminal is a normal outcome and returns success. An error
// means that no trade id could be drawn or that the trade row could not be stored.
core::Result<void> place_entry(BotRuntime& rt, const BotHandles& handles, const CycleValues& cycle,
                               EntryCandidate& e) {
  std::optional<GoldExitPlan> plan;
  if (!gold_rules(rt, handles, cycle, e, plan)) return {};
  // Drawn before the order: a position at the terminal must have its id.
  std::string trade_id = QZ_TRY(new_trade_id(rt.random_bytes));
  const std::optional<std::int64_t> ticket = send_entry_order(rt, *handles.orders, e);
  if (!ticket) return {};
  const OpenedTrade trade = QZ_TRY(record_trade(rt, handles, cycle, e, std::move(trade_id), *ticket));
  register_entry(rt, cycle, e, trade, std::move(plan));
  return {};
}

}  // namespace qz::engine

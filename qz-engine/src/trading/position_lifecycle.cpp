/*
 * Follows open positions until they are closed and booked. manage_open_positions updates each
 * position's best price, sends it to the gold ladder or the ordinary exit rules, then lets
 * news_protection take profits; reconcile_positions handles tickets the terminal no longer lists.
 * All closes meet in finalise, which writes the trade row first and only then releases risk,
 * updates statistics and drops the position. A failed write keeps the position tracked, and a
 * result the terminal gave is kept in broker_close for a retry. Since finalise removes entries,
 * callers work on copies and look positions up again by id.
 */
#include "qz_engine/trading/position_lifecycle.hpp"

#include "cycle_log.hpp"
#include "qz_core/num_format.hpp"
#include "qz_core/symbol.hpp"
#include "qz_engine/trading/order_placement.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qz::engine {

namespace log = core::log;
using core::SignalAction;
using core::Timeframe;
using cycle_log::fixed;
using cycle_log::kTarget;

namespace {

// Hold gives 0, which makes synthetic_pnl zero for such a position.
double direction(SignalAction action) {
  switch (action) {
    case SignalAction::Buy: return 1.0;
    case SignalAction::Sell: return -1.0;
    case SignalAction::Hold: break;
  }
  return 0.0;
}

// The class of a position's symbol: the bot's own, classified once, unless
// the position names another.
double contract_size_of(BotRuntime& rt, const OpenPosition& p) {
  const core::SymbolClass& own = rt.symbol_class();
  return p.symbol == own.name ? own.contract_size : core::contract_size(p.symbol);
}

bool is_gold(BotRuntime& rt, const OpenPosition& p) {
  const core::SymbolClass& own = rt.symbol_class();
  return p.symbol == own.name ? GoldRisk::is_gold_symbol(own) : GoldRisk::is_gold_symbol(p.symbol);
}

// What the position would have made had it closed at `price`.
double synthetic_pnl(BotRuntime& rt, const OpenPosition& p, double price) {
  // A sell of 0.1 lot at 2000 with contract size 100 and a price of 1990 gives 100 * 0.1 * -1 *
  // -10 = 100.
  return contract_size_of(rt, p) * p.lot * direction(p.action) * (price - p.entry_price);
}

// Over the trade's whole lot, partial closes included.
double pnl_percent(BotRuntime& rt, const OpenPosition& p, double pnl) {
  // Entry 2000, contract size 100, 0.06 lot left and 0.04 closed give a base of 20000, so a result
  // of 100 is 0.5 percent.
  const double base = contract_size_of(rt, p) * p.entry_price * (p.lot + p.closed_lot);
  return base > 0.0 ? pnl / base * 100.0 : 0.0;
}

std::int64_t ticket_of(const OpenPosition& p) { return p.ticket.value_or(0); }

std::int64_t age_minutes(const OpenPosition& p, core::Timestamp now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - p.opened_at).count() / 60;
}

std::string ea_time(core::Timestamp t) { return core::format_ea_time(std::chrono::floor<std::chrono::seconds>(t)); }

// For reconcile_positions, which gets no cycle values and so has no ready prefix.
std::string replay_prefix(const core::BotConfig& config) { return config.source == "replay" ? "[REPLAY] " : ""; }

std::string percent(double value, int decimals) { return core::format_num(value, decimals, false) + "%"; }

std::string dollars(double value) {
  std::string out = "$";
  out += core::format_num(value, 2, false);
  return out;
}

void log_rolling_stats(const BotRuntime& rt, std::string_view prefix) {
  const RollingStats& s = rt.rolling;
  double sum = 0.0;
  std::size_t wins = 0;
  for (double x : s.history) {
    sum += x;
    // A trade that ends at exactly zero is not a win.
    wins += x > 0.0;
  }
  const double win_rate =
      s.history.empty() ? 0.0 : 100.0 * static_cast<double>(wins) / static_cast<double>(s.history.size());
  log::info(kTarget, cycle_log::prefixed(prefix, "📊 rolling stats"),
            {log::field("symbol", rt.config.symbol), log::field("total_trades", s.total),
             log::field("rolling_wr", percent(win_rate, 1)),
             fixed("rolling_rr", rolling_reward_risk(s.history), 2),
             log::field("rolling_pnl", dollars(sum)),
             log::field("sl_pct", percent(100.0 * s.stop_losses / s.total, 0))});
}

// The trade row, with the whole trade's result. One that another path closed
// first is finalised all the same.
core::Result<void> write_trade_row(BrokerBridge& store, const OpenPosition& p, const PositionClose& c,
                                   double trade_pnl) {
  auto written = store.record_trade(p.trade_id, c.reason, c.exit_price, trade_pnl, c.pnl_pct);
  if (written) return {};
  // Counts as success so that the caller still releases the risk and removes the position; passed
  // on as an error, it would come back on each retry and the position would never leave the list.
  if (written.error().reason() == core::CoreError::Reason::TradeAlreadyClosed) {
    log::warn(kTarget, "trade already closed in store, finalising locally", {log::field("trade_id", p.trade_id)});
    return {};
  }
  return std::unexpected(std::move(written).error());
}

// Whether the terminal's own answer made the close, so that it must be kept
// when its row cannot be written.
enum class Source : std::uint8_t { Terminal, Estimate };

// Does nothing for an id no longer tracked, so finalising twice books once. The row comes first
// because it is the step that can fail with an error: up to that point the risk, statistics and
// position list are untouched and the whole close can be repeated.
core::Result<void> finalise(BotRuntime& rt, BrokerBridge& store, std::string_view trade_id, PositionClose close,
                            core::Timestamp now, std::string_view prefix, Source source) {
  OpenPosition* tracked = find_position(rt.positions.positions, trade_id);
  if (!tracked) return {};
  // close.pnl is this close's own money; the gold partials before it were
  // booked to the gold risk and the statistics when they happened.
  const double trade_pnl = tracked->realised_pnl + close.pnl;
  close.pnl_pct = pnl_percent(rt, *tracked, trade_pnl);
  if (auto written = write_trade_row(store, *tracked, close, trade_pnl); !written) {
    // The terminal will not report this money a second time, so it is kept for
    // finish_broker_close. An estimate is dropped, as it can be worked out again.
    if (source == Source::Terminal) tracked->broker_close = std::move(close);
    return written;
  }
  // Copied because positions.remove below drops the entry, while the marker, connector and log
  // lines still need its values.
  const OpenPosition p = *tracked;
  // Released once: close-all or another bot's look at the terminal may have
  // released it already.
  rt.risk->release(p.trade_id, p.ticket);
  rt.risk->record_trade_result(now, trade_pnl);
  if (is_gold(rt, p)) {
    rt.gold->record_close(close.pnl, now);
    rt.gold_tables.remove(p.trade_id);
  }
  // An orphan is counted without its reason, and closes made for news stay out of the rolling
  // statistics.
  switch (close.kind) {
    case CloseKind::ExitRule:
    case CloseKind::GoldLadder: rt.rolling.record(close.reason, close.pnl); break;
    case CloseKind::Orphan: rt.rolling.record_result(close.pnl); break;
    case CloseKind::NewsProtection:
    case CloseKind::NewsVanished: break;
  }
  const bool news = close.kind == CloseKind::NewsProtection || close.kind == CloseKind::NewsVanished;
  // Judged on the whole trade, so a losing last part after larger partial gains starts no
  // cooldown.
  if (trade_pnl < 0.0 && !news) rt.risk->start_symbol_cooldown(p.symbol, now);
  rt.positions.remove(p.trade_id);
  // An orphan has no candle to take an exit time from, so it gets no exit marker or connector.
  if (close.kind == CloseKind::Orphan) return {};

  const std::string action(core::as_str(p.action));
  rt.markers.push_back(TradeMarker{.trade_id = p.trade_id,
                                   .marker_type = "exit",
                                   .action = action,
                                   .price = close.exit_price,
                                   .time = close.exit_time,
                                   .stop_loss = std::nullopt,
                                   .take_profit = std::nullopt,
                                   .profit = trade_pnl,
                                   .reason = close.reason,
                                   .strategy = p.strategy,
                                   .lot_size = p.lot + p.closed_lot});
  rt.connectors.push_back(TradeConnector{.trade_id = p.trade_id,
                                         .entry_time = ea_time(p.opened_at),
                                         .entry_price = p.entry_price,
                                         .exit_time = close.exit_time,
                                         .exit_price = close.exit_price,
                                         .is_win = trade_pnl > 0.0});
  draw_trade_markers(rt);

  const std::string& symbol = p.symbol;
  switch (close.kind) {
    case CloseKind::ExitRule:
      log::info(kTarget, cycle_log::prefixed(prefix, "position closed"),
                {log::field("symbol", symbol), log::field("trade_id", p.trade_id), log::field("reason", close.reason),
                 log::field("age_min", age_minutes(p, now)), fixed("best_price", p.best_price, 5),
                 fixed("pl", close.pnl, 2)});
      if (rt.rolling.total % 10 == 0) log_rolling_stats(rt, prefix);
      break;
    case CloseKind::GoldLadder:
      log::info(kTarget, cycle_log::prefixed(prefix, "gold ladder closed position"),
                {log::field("symbol", symbol), log::field("trade_id", p.trade_id), log::field("reason", close.reason),
                 fixed("pl", close.pnl, 2)});
      break;
    case CloseKind::NewsProtection:
      log::info(kTarget, "closed profitable position before high-impact news",
                {log::field("symbol", symbol), log::field("trade_id", p.trade_id), fixed("pl", close.pnl, 2)});
      break;
    case CloseKind::NewsVanished:
    case CloseKind::Orphan: break;
  }
  return {};
}

// A close the terminal carried out earlier: its row again, then the rest.
core::Result<void> finish_broker_close(BotRuntime& rt, BrokerBridge& store, const OpenPosition& p,
                                       core::Timestamp now, std::string_view prefix) {
  // The stored close goes back through finalise as a terminal result, so another failed write
  // keeps it again.
  return finalise(rt, store, p.trade_id, *p.broker_close, now, prefix, Source::Terminal);
}

// Gives the first reason that applies, in the order stop, target, trailing stop, early
// take-profit, timeout. It also has a side effect: it may raise or lower the tracked stop, while
// `p` remains the snapshot from the start of the turn.
std::optional<std::string_view> exit_reason(BotRuntime& rt, const CycleValues& c, const OpenPosition& p) {
  const double dir = direction(p.action);
  const bool buy = p.action == SignalAction::Buy;
  const bool sell = p.action == SignalAction::Sell;
  const double r = std::abs(p.entry_price - p.stop_loss);
  const double excursion = buy ? p.best_price - p.entry_price : sell ? p.entry_price - p.best_price : 0.0;
  const double profit = buy ? c.price - p.entry_price : sell ? p.entry_price - c.price : 0.0;

  std::optional<std::string_view> reason;
  if (buy) {
    // A stop or target of 0 or less counts as not set. The stop is tested first, so a candle that
    // spans both is booked as a stop.
    if (p.stop_loss > 0.0 && c.low <= p.stop_loss) {
      reason = "stop_loss";
    } else if (p.take_profit > 0.0 && c.high >= p.take_profit) {
      reason = "take_profit";
    }
  } else if (sell) {
    if (p.stop_loss > 0.0 && c.high >= p.stop_loss) {
      reason = "stop_loss";
    } else if (p.take_profit > 0.0 && c.low <= p.take_profit) {
      reason = "take_profit";
    }
  }

  // The stop trails even on a candle that closes the position anyway; R is
  // the one the turn began with.
  if (r > 0.0 && (buy || sell) && excursion >= r) {
    // For a buy at 1.1000 with its stop at 1.0950, r is 0.0050. Once the best price is 1.1050 the
    // stop moves to 1.1005, and a low of 1.1025 or less, half of r below the best, closes the
    // trade.
    const double level = p.entry_price + dir * 0.1 * r;
    if (OpenPosition* tracked = find_position(rt.positions.positions, p.trade_id)) {
      // Moves the stop only towards profit, and only in the local record; this path sends no
      // change to the terminal.
      if (buy ? level > tracked->stop_loss : level < tracked->stop_loss) tracked->stop_loss = level;
    }
    const bool retraced = buy ? c.low <= p.best_price - 0.5 * r : c.high >= p.best_price + 0.5 * r;
    if (!reason && retraced) reason = "trailing_stop";
  }

  const double target_span = p.take_profit - p.entry_price;
  if (!reason && profit > 0.0 && target_span != 0.0 && std::isfinite(target_span)) {
    const double progress = profit / std::abs(target_span);
    const double give_back = buy ? p.best_price - c.price : c.price - p.best_price;
    // A buy at 100 with target 110 and best 109.7, now at 108, has covered 0.8 of the way and
    // given back 1.7 / 8 = 0.21 of its profit, so it closes.
    if (progress >= 0.8 && give_back / profit >= 0.2) reason = "early_tp";
  }

  if (!reason) {
    const double ratio =
        static_cast<double>(age_minutes(p, c.now)) / static_cast<double>(max_hold_minutes(rt.config.timeframe));
    // With a 120 minute limit, a trade more than half of r in loss closes from minute 78, and any
    // trade closes at 120.
    if (ratio >= 1.0 || (ratio >= 0.65 && r > 0.0 && profit / r < -0.5)) reason = "smart_timeout";
  }
  return reason;
}

// A close the terminal confirms is booked with its own profit, and a position it no longer has is
// booked with an estimate. After any other error the position stays tracked and is judged again in
// a later cycle.
core::Result<void> apply_exit_rules(BotRuntime& rt, const BotHandles& h, const CycleValues& c,
                                    const OpenPosition& p) {
  const std::optional<std::string_view> reason = exit_reason(rt, c, p);
  if (!reason) return {};

  const std::int64_t ticket = ticket_of(p);
  double pnl = 0.0;
  Source source = Source::Terminal;
  if (auto closed = h.orders->close_position(p.symbol, ticket)) {
    pnl = *closed;
  } else if (is_position_missing_error(closed.error())) {
    pnl = synthetic_pnl(rt, p, c.price);
    source = Source::Estimate;
    log::info(kTarget, "broker reports position already closed, finalising locally",
              {log::field("trade_id", p.trade_id), log::field("ticket", ticket), fixed("synth_pnl", pnl, 2)});
  } else {
    log::error(kTarget, "failed to close position on broker",
               {log::field("trade_id", p.trade_id), log::field("ticket", ticket),
                log::field("error", closed.error())});
    return {};
  }
  // The 0.0 is a placeholder for the percentage, which finalise works out over the whole trade.
  PositionClose close{CloseKind::ExitRule, std::string(*reason), c.price, pnl, 0.0,
                      ea_time(c.candles.back().time)};
  return finalise(rt, *h.trade_store, p.trade_id, std::move(close), c.now, c.prefix, source);
}

core::Result<void> gold_partial_close(BotRuntime& rt, const BotHandles& h, const CycleValues& c,
                                      const OpenPosition& p, const GoldPartialClose& partial,
                                      std::string_view target_reason) {
  const std::int64_t ticket = ticket_of(p);
  // The fraction applies to the lot still open, not to the lot first bought or sold.
  const double lots = gold_close_lots(partial.fraction, p.lot);
  auto closed = h.orders->close_partial(p.symbol, ticket, lots);
  if (!closed) {
    log::warn(kTarget, "gold ladder: partial close failed",
              {log::field("trade_id", p.trade_id), log::field("error", closed.error())});
  } else if (closed->remaining_volume <= 0.0) {
    // The terminal closed all of it (an older expert advisor closes the whole
    // position): one full close, booked once.
    PositionClose booked{CloseKind::GoldLadder, std::string(target_reason), c.price, closed->profit, 0.0,
                         ea_time(c.candles.back().time)};
    return finalise(rt, *h.trade_store, p.trade_id, std::move(booked), c.now, c.prefix, Source::Terminal);
  } else {
    // Only money the terminal booked moves the gold risk and the statistics.
    rt.gold->record_close(closed->profit, c.now);
    rt.rolling.record_result(closed->profit);
  }
  if (OpenPosition* tracked = find_position(rt.positions.positions, p.trade_id)) {
    // The new stop is applied even when the partial close failed, here and at the terminal below.
    // A failed change there is only logged, and the ladder goes on with the local stop.
    tracked->stop_loss = partial.new_sl;
    if (closed) tracked->book_partial(closed->profit, closed->remaining_volume);
  }
  if (auto moved = h.orders->modify_position_sl(ticket, partial.new_sl); !moved) {
    log::warn(kTarget, "gold ladder: modify_position_sl after partial failed",
              {log::field("trade_id", p.trade_id), log::field("error", moved.error())});
  }
  if (closed) {
    log::info(kTarget, cycle_log::prefixed(c.prefix, "gold ladder partial close"),
              {log::field("symbol", p.symbol), log::field("trade_id", p.trade_id), fixed("close_lot", lots, 2),
               fixed("new_sl", partial.new_sl, 2), fixed("partial_pnl", closed->profit, 2)});
  }
  return {};
}

// Takes one ladder step per candle: it refreshes the best price, asks the plan for an action and
// carries that out at the terminal.
core::Result<void> gold_ladder_step(BotRuntime& rt, const BotHandles& h, const CycleValues& c,
                                    const OpenPosition& p) {
  GoldSideTables& tables = rt.gold_tables;
  // Relies on manage_open_positions having checked that a plan exists; find would otherwise give
  // end(), which must not be dereferenced.
  const GoldExitPlan plan = tables.gold_plans.find(p.trade_id)->second;

  // Starts from the entry price on the first step and keeps the stored extreme afterwards. This
  // candle is folded in before update, so the trail already reflects it.
  auto [slot, created] = tables.gold_extremes.try_emplace(p.trade_id, p.entry_price);
  if (p.action == SignalAction::Buy) slot->second = std::max(slot->second, c.high);
  if (p.action == SignalAction::Sell) slot->second = std::min(slot->second, c.low);
  const double extreme = slot->second;

  GoldLadderState state = tables.take_ladder_state(p.trade_id);
  const GoldExitAction action = plan.update(state, c.high, c.low, c.price, p.stop_loss, extreme);
  // Stored before any terminal call, so progress is kept if that call fails. It must also precede
  // finalise, which removes the trade from these tables; a later put would bring back an entry for
  // a closed trade.
  tables.put_ladder_state(p.trade_id, state);

  const std::int64_t ticket = ticket_of(p);
  if (const auto* move = std::get_if<GoldMoveStop>(&action)) {
    if (OpenPosition* tracked = find_position(rt.positions.positions, p.trade_id)) tracked->stop_loss = move->new_sl;
    if (auto moved = h.orders->modify_position_sl(ticket, move->new_sl); !moved) {
      log::warn(kTarget, "gold ladder: modify_position_sl failed (continuing with local SL)",
                {log::field("trade_id", p.trade_id), log::field("error", moved.error())});
    }
    log::info(kTarget, cycle_log::prefixed(c.prefix, "gold ladder SL updated"),
              {log::field("symbol", p.symbol), log::field("trade_id", p.trade_id), fixed("new_sl", move->new_sl, 2)});
    return {};
  }
  if (const auto* partial = std::get_if<GoldPartialClose>(&action)) {
    // The first partial sets only tp1_hit, so tp2_hit tells the two apart. The reason is used only
    // if the terminal turns out to have closed everything.
    return gold_partial_close(rt, h, c, p, *partial, state.tp2_hit ? "gold_tp2" : "gold_tp1");
  }
  if (const auto* close = std::get_if<GoldClose>(&action)) {
    auto closed = h.orders->close_position(p.symbol, ticket);
    // Any error, a missing position included, leaves the trade tracked; reconcile_positions
    // finalises it once its ticket is gone from the terminal's list.
    if (!closed) {
      log::error(kTarget, "gold ladder: close_full failed",
                 {log::field("trade_id", p.trade_id), log::field("error", closed.error())});
      return {};
    }
    PositionClose booked{CloseKind::GoldLadder, close->reason, c.price, *closed, 0.0,
                         ea_time(c.candles.back().time)};
    return finalise(rt, *h.trade_store, p.trade_id, std::move(booked), c.now, c.prefix, Source::Terminal);
  }
  return {};
}

bool high_impact_imminent(NewsSource& news, std::string_view symbol) {
  auto events = news.calendar_events_for(symbol, 1, 0);
  // A failed calendar lookup counts as no event, so positions are not closed because the feed is
  // down.
  if (!events) return false;
  return std::ranges::any_of(*events, [](const NewsEvent& e) {
    return e.impact == "high" && e.minutes_until >= 1 && e.minutes_until <= 5;
  });
}

core::Result<void> news_protection(BotRuntime& rt, const BotHandles& h, const CycleValues& c) {
  if (!rt.config.news_filter_enabled) return {};
  if (!high_impact_imminent(*h.news, rt.config.symbol)) return {};
  for (const std::string& id : rt.positions.trade_ids()) {
    const OpenPosition* tracked = find_position(rt.positions.positions, id);
    // A position with broker_close set is already closed at the terminal and only waits for its
    // row.
    if (!tracked || tracked->broker_close) continue;
    const OpenPosition p = *tracked;
    if (p.action == SignalAction::Hold) continue;
    // Only positions strictly in profit are closed. The negated comparisons also skip the position
    // if a price is NaN.
    if (p.action == SignalAction::Buy ? !(c.price > p.entry_price) : !(c.price < p.entry_price)) continue;

    const std::int64_t ticket = ticket_of(p);
    auto closed = h.orders->close_position(p.symbol, ticket);
    PositionClose close{CloseKind::NewsProtection, "news_protection", c.price, 0.0, 0.0,
                        ea_time(c.candles.back().time)};
    Source source = Source::Terminal;
    if (closed) {
      close.pnl = *closed;
    } else if (is_position_missing_error(closed.error())) {
      // This kind is still recorded and drawn by finalise, but gets no second log line there.
      close.kind = CloseKind::NewsVanished;
      close.pnl = synthetic_pnl(rt, p, c.price);
      source = Source::Estimate;
      log::info(kTarget, "news-protection close: broker reports already closed, dropping local position",
                {log::field("trade_id", p.trade_id), log::field("ticket", ticket), fixed("synth_pnl", close.pnl, 2)});
    } else {
      log::warn(kTarget, "failed to close position for news protection",
                {log::field("trade_id", p.trade_id), log::field("error", closed.error())});
      // One refused close does not stop the others, whereas a failed row write below ends the loop
      // with an error.
      continue;
    }
    QZ_TRY(finalise(rt, *h.trade_store, p.trade_id, std::move(close), c.now, c.prefix, source));
  }
  return {};
}

}  // namespace

// The comparisons run upward and rely on the index rising with bar length, so their order matters.
// The result is never 0, and exit_reason divides by it.
std::uint32_t max_hold_minutes(Timeframe tf) {
  const std::size_t i = tf.index();
  if (i == Timeframe::M1) return 30;
  if (i <= Timeframe::M5) return 120;
  if (i <= Timeframe::M15) return 360;
  if (i <= Timeframe::M30) return 720;
  if (i <= Timeframe::M55) return 2880;
  if (i == Timeframe::H1) return 1440;
  return 2880;
}

// Rounds down to hundredths, with at least 0.01 and at most the open lot: 0.33 of 0.10 gives 0.03,
// and 0.33 of 0.02 rounds to 0 and becomes 0.01.
double gold_close_lots(double fraction, double lot) {
  return std::min(lot, std::max(0.01, std::floor(fraction * lot * 100.0) / 100.0));
}

core::Result<void> reconcile_positions(BotRuntime& rt, BrokerBridge& orders, BrokerBridge& trade_store, double price,
                                       core::Timestamp now) {
  if (rt.positions.positions.empty()) return {};
  // Read before the ticket list is requested, so that it marks a point no later than the
  // terminal's answer.
  const std::uint64_t mark = rt.risk->mark();
  auto tickets = orders.get_positions();
  // A failed query changes nothing and returns success. Taken as an empty list, it would finalise
  // each open position as an orphan.
  if (!tickets) return {};
  // The account's positions that no bot holds are released here too.
  rt.risk->release_vanished(*tickets, mark);
  const std::string prefix = replay_prefix(rt.config);
  for (const OpenPosition& orphan : untracked_positions(rt.positions.positions, *tickets)) {
    // The real result is already known here, so it is booked in place of an estimate at the
    // current price.
    if (orphan.broker_close) {
      QZ_TRY(finish_broker_close(rt, trade_store, orphan, now, prefix));
      continue;
    }
    const double pnl = synthetic_pnl(rt, orphan, price);
    log::info(kTarget, "reconcile: broker has no record of this ticket, finalising local",
              {log::field("symbol", orphan.symbol), log::field("trade_id", orphan.trade_id),
               log::field("ticket", ticket_of(orphan)), fixed("synth_pnl", pnl, 2)});
    PositionClose close{CloseKind::Orphan, "reconciled_orphan", price, pnl, 0.0, {}};
    QZ_TRY(finalise(rt, trade_store, orphan.trade_id, std::move(close), now, prefix, Source::Estimate));
  }
  return {};
}

core::Result<void> manage_open_positions(BotRuntime& rt, const BotHandles& h, const CycleValues& c) {
  // Walks a list of ids and looks each one up again, because finalise removes positions during the
  // loop. A failed row write ends the pass before the remaining positions and news protection are
  // reached.
  for (const std::string& id : rt.positions.trade_ids()) {
    OpenPosition* tracked = find_position(rt.positions.positions, id);
    if (!tracked) continue;
    if (tracked->broker_close) {
      // Passes a copy, since finalise receives the id as a view and removes the tracked entry that
      // would own it.
      QZ_TRY(finish_broker_close(rt, *h.trade_store, OpenPosition(*tracked), c.now, c.prefix));
      continue;
    }
    // The high and low of the entry cycle may date from before the entry, so they must not trigger
    // an exit.
    if (tracked->opened_cycle >= c.cycle) continue;

    switch (tracked->action) {
      case SignalAction::Buy: tracked->best_price = std::max(tracked->best_price, c.high); break;
      case SignalAction::Sell:
        // A best price of 0 or less counts as unset; min would otherwise keep it there for good.
        tracked->best_price = tracked->best_price <= 0.0 ? c.low : std::min(tracked->best_price, c.low);
        break;
      case SignalAction::Hold: break;
    }
    // Copied after the best price is updated, so the exit rules see this candle's value.
    const OpenPosition p = *tracked;

    const auto& plans = rt.gold_tables.gold_plans;
    // A gold position with a plan is handled by the ladder alone; one without a plan falls through
    // to the ordinary exit rules.
    if (is_gold(rt, p) && !plans.empty() && plans.contains(id)) {
      QZ_TRY(gold_ladder_step(rt, h, c, p));
      continue;
    }
    QZ_TRY(apply_exit_rules(rt, h, c, p));
  }
  // Runs last, so it sees only the positions that the exits above left open.
  return news_protection(rt, h, c);
}

}  // namespace qz::engine

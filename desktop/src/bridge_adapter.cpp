/*
 * Connects the trading engine to the terminal bridge and to the trade database. Orders, closes,
 * account reads, chart drawings and calendar queries go through bridge_, while trades and strategy
 * statistics go through db_, locked for the length of each operation. An EA that does not know an
 * action is tolerated in two places: a partial close becomes a full close, and wave drawing
 * switches itself off. All time stamps and news windows take their time from now(), so a clock set
 * with set_clock governs both.
 */
#include "kavrix_desktop/bridge_adapter.hpp"

#include "qz_engine/trading/news_rules.hpp"
#include "qz_bridge/calendar_cache.hpp"
#include "qz_core/json.hpp"
#include "qz_core/log.hpp"

#include <algorithm>
#include <limits>

namespace kavrix::desktop {

namespace core = qz::core;
namespace engine = qz::engine;
namespace json = qz::core::json;
namespace log = qz::core::log;
using core::CoreError;
using core::Result;

namespace {

constexpr std::string_view kTarget = "kavrix_desktop::bridge_adapter";

// Separates an EA that lacks an action from one that tried it and failed; the fallbacks below
// apply to the first case alone.
bool is_unknown_action(const CoreError& e) { return e.reason() == CoreError::Reason::UnknownAction; }

// The "timeframe" text of the comment the bot cycle stores with a trade.
std::string timeframe_of(const std::optional<std::string>& comment) {
  if (!comment) return {};
  auto v = json::parse(*comment);
  // A comment that is absent, malformed or not an object gives an empty timeframe, so the trade
  // can still be counted in the statistics.
  if (!v || !v->is_object()) return {};
  const json::Value* tf = v->find("timeframe");
  return tf && tf->is_string() ? tf->as_string() : std::string();
}

struct HourAndDay {
  std::int32_t hour;
  std::int32_t day_of_week;  // 0 = Sunday
};

HourAndDay hour_and_day(std::chrono::sys_time<std::chrono::nanoseconds> local) {
  using namespace std::chrono;
  // Flooring to the day leaves the time since midnight, which is then floored to hours: Sunday
  // 23:59 gives hour 23 and day 0.
  auto day = floor<days>(local);
  return {static_cast<std::int32_t>(floor<hours>(local - day).count()),
          static_cast<std::int32_t>(weekday{day}.c_encoding())};
}

// The hour and weekday of an RFC 3339 time in its own offset.
std::optional<HourAndDay> hour_and_day_of(std::string_view text) {
  auto zoned = core::parse_rfc3339_zoned(text);
  if (!zoned) return std::nullopt;
  return hour_and_day(zoned->local());
}

}  // namespace

BridgeAdapter::BridgeAdapter(std::shared_ptr<qz::bridge::BridgeServer> bridge,
                             std::shared_ptr<core::Guarded<core::Database>> db)
    : bridge_(std::move(bridge)), db_(std::move(db)) {}

void BridgeAdapter::set_clock(Clock clock) { clock_ = std::move(clock); }

core::Timestamp BridgeAdapter::now() const { return clock_ ? clock_() : core::now_utc(); }

// ---------------------------------------------------------------- broker

Result<std::vector<core::Candle>> BridgeAdapter::get_candles(std::string_view symbol, std::string_view timeframe,
                                                             std::uint32_t count) {
  return bridge_->get_candles(symbol, timeframe, count);
}

Result<std::int64_t> BridgeAdapter::send_order(core::SignalAction action, std::string_view symbol, double volume,
                                               double stop_loss, double take_profit) {
  // Hold is refused here, before anything reaches the terminal.
  if (action == core::SignalAction::Hold) {
    return std::unexpected(CoreError::invalid_config("Cannot place order for Hold action"));
  }
  return bridge_->send_order(symbol, core::as_str(action), volume, stop_loss, take_profit, std::nullopt);
}

Result<double> BridgeAdapter::close_position(std::string_view symbol, std::int64_t ticket) {
  return bridge_->close_position(symbol, ticket);
}

Result<engine::PartialCloseResult> BridgeAdapter::close_partial(std::string_view symbol, std::int64_t ticket,
                                                                double volume) {
  auto reply = bridge_->close_partial(symbol, ticket, volume);
  if (reply) return engine::PartialCloseResult{reply->profit, reply->remaining_volume};
  // Errors other than an unknown action are returned as they are, because a full close must not
  // follow a partial close that failed for another reason.
  if (!is_unknown_action(reply.error())) return std::unexpected(std::move(reply).error());
  log::info(kTarget, "EA does not support close_partial action — closing the whole position",
            {log::field("symbol", symbol), log::field("ticket", ticket)});
  const double profit = QZ_TRY(close_position(symbol, ticket));
  return engine::PartialCloseResult{profit, 0.0};
}

std::optional<engine::AccountSnapshot> BridgeAdapter::get_account() {
  auto info = bridge_->get_account();
  // The bridge's error is dropped here; the caller only learns that no snapshot is available.
  if (!info) return std::nullopt;
  return engine::AccountSnapshot{info->margin_free, info->margin_level, info->leverage, info->equity};
}

Result<std::vector<std::int64_t>> BridgeAdapter::get_positions() {
  auto positions = QZ_TRY(bridge_->get_positions());
  std::vector<std::int64_t> tickets;
  for (const auto& p : positions) {
    // Entries without a whole-number ticket are skipped without an error, so the result can be
    // shorter than the terminal's own list.
    const json::Value* t = p.is_object() ? p.find("ticket") : nullptr;
    if (!t) continue;
    if (t->kind() == json::Value::Kind::Int) {
      // The parser may hold a whole number as signed or unsigned. An unsigned one is accepted only
      // up to the signed 64-bit maximum, as the cast would otherwise turn it negative.
      tickets.push_back(t->as_int());
    } else if (t->kind() == json::Value::Kind::UInt &&
               t->as_uint() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      tickets.push_back(static_cast<std::int64_t>(t->as_uint()));
    }
  }
  return tickets;
}

Result<void> BridgeAdapter::insert_trade(const engine::OpenedTrade& trade) {
  core::TradeRecord record;
  record.trade_id = trade.trade_id;
  record.symbol = trade.symbol;
  record.bot_id = trade.bot_id;
  record.order_type = trade.action;
  record.entry_price = trade.entry_price;
  record.lot_size = trade.lot;
  record.status = "open";
  record.entry_time = core::format_db_time(now());
  record.strategy = trade.strategy;
  record.signal_reason = trade.reason;
  // Left unset when there is no metadata. record_trade later reads the timeframe back out of this
  // text.
  if (!trade.metadata.empty()) record.comment = trade.metadata;
  record.mt5_order_id = trade.ticket;
  // The lock is taken only once the record is complete, and is held for the insert alone.
  auto db = db_->lock();
  return db->insert_trade(record);
}

Result<void> BridgeAdapter::record_trade(std::string_view trade_id, std::string_view reason, double exit_price,
                                         double profit_loss, double profit_loss_pct) {
  // Held to the end, so that closing the row, reading it back and updating the statistics happen
  // as one step for other users of db_.
  auto db = db_->lock();
  const auto closed_at = now();
  // Failure to close the row is the only error this method returns; what follows is bookkeeping
  // and cannot undo the close.
  QZ_TRY(db->close_trade(trade_id, exit_price, core::format_db_time(closed_at), profit_loss, profit_loss_pct));
  auto row = db->get_trade(trade_id);
  // Without the stored row there is no symbol or strategy to file the result under, so the
  // statistics are skipped and the close still counts as a success.
  if (!row || !*row) return {};
  const core::TradeRecord& trade = **row;

  const std::string timeframe = timeframe_of(trade.comment);
  // Results are grouped by the hour and weekday of entry. If the entry time cannot be parsed, the
  // closing time stands in for it.
  const HourAndDay when = hour_and_day_of(trade.entry_time).value_or(hour_and_day(closed_at));
  // Exactly one of the four exit flags ends up set, since a reason that is none of these three
  // counts as a timeout. A profit of exactly 0 is neither a win nor a loss.
  const bool sl_hit = reason == "stop_loss";
  const bool tp_hit = reason == "take_profit";
  const bool trailing_hit = reason == "trailing_stop";
  auto stats = db->record_performance({
      .symbol = trade.symbol,
      .strategy = trade.strategy,
      .timeframe = timeframe,
      .hour_utc = when.hour,
      .day_of_week = when.day_of_week,
      .win = profit_loss > 0,
      .loss = profit_loss < 0,
      .profit = profit_loss,
      .sl_hit = sl_hit,
      .tp_hit = tp_hit,
      .trailing_hit = trailing_hit,
      .timeout_hit = !sl_hit && !tp_hit && !trailing_hit,
  });
  if (!stats) {
    log::warn(kTarget, "failed to record strategy performance",
              {log::field("trade_id", trade_id), log::field("error", stats.error())});
  } else {
    log::debug(kTarget, "recorded strategy performance",
               {log::field("symbol", trade.symbol), log::field("strategy", trade.strategy),
                log::field("timeframe", timeframe), log::field("hour", when.hour), log::field("dow", when.day_of_week),
                log::field("profit", profit_loss), log::field("reason", reason)});
  }
  return {};
}

engine::StrategyWeights BridgeAdapter::best_strategies_for(std::string_view symbol, std::uint32_t hour_utc,
                                                           std::uint32_t day_of_week) {
  auto db = db_->lock();
  auto weights =
      db->strategy_weights_for(symbol, static_cast<std::int32_t>(hour_utc), static_cast<std::int32_t>(day_of_week));
  // A failed query gives the same empty result as a lookup without weights, so the caller sees no
  // error.
  if (!weights) return {};
  return std::move(weights).value();
}

// ---------------------------------------------------------------- chart

Result<void> BridgeAdapter::draw_waves(const engine::WaveOverlay& overlay) {
  // Once an EA has rejected the action, this flag keeps later cycles from asking again; drawing
  // then reports success without doing anything.
  if (!wave_drawing_.load()) return {};
  auto reply = bridge_->send_request("draw_waves", engine::to_json(overlay));
  if (reply) return {};
  if (is_unknown_action(reply.error())) {
    log::info(kTarget,
              "EA does not support draw_waves action — disabling chart wave visualization for this session "
              "(update EA to re-enable)");
    wave_drawing_.store(false);
    return {};
  }
  return std::unexpected(std::move(reply).error());
}

Result<void> BridgeAdapter::clear_waves() {
  if (!wave_drawing_.load()) return {};
  auto reply = bridge_->send_request("clear_waves", json::Object{});
  if (reply) return {};
  // Shares the flag with draw_waves, so a rejection of either action turns both off.
  if (is_unknown_action(reply.error())) {
    wave_drawing_.store(false);
    return {};
  }
  return std::unexpected(std::move(reply).error());
}

Result<void> BridgeAdapter::draw_trades(engine::TradeMarkers markers) {
  // There is no fallback for trade markers: an unknown action comes back to the caller like other
  // errors.
  QZ_TRY(bridge_->send_request("draw_trades", engine::to_json(markers)));
  return {};
}

Result<void> BridgeAdapter::clear_trades() {
  QZ_TRY(bridge_->send_request("clear_trades", json::Object{}));
  return {};
}

// ---------------------------------------------------------------- news

Result<bool> BridgeAdapter::news_block_check(std::string_view symbol, std::uint32_t buffer_minutes,
                                             std::string_view impact_threshold) {
  // Rounds the buffer up to whole hours, so 90 minutes gives (90 + 59) / 60 = 2. The sum is done
  // in 64 bits because adding 59 could overflow 32 bits for a very large buffer.
  const auto hours = static_cast<std::uint32_t>((std::uint64_t{buffer_minutes} + 59) / 60);
  // Looks back at least one hour even when the buffer is 0. The window in whole hours is wider
  // than needed, and find_news_block applies the exact minutes.
  auto events = QZ_TRY(bridge_->get_calendar_events(hours, std::max<std::uint32_t>(hours, 1)));
  // An offset that is not known yet counts as 0.
  const std::int64_t offset = bridge_->calendar_cache().gmt_offset().value_or(0);
  auto block = engine::find_news_block(events, symbol, buffer_minutes, impact_threshold, offset, now());
  // The result reads the other way round from the name: true means that no event stands in the
  // way, false that trading is blocked. A failed calendar query is an error, not a true.
  if (!block) return true;
  const auto& e = *block->event;
  std::vector<log::Field> fields{log::field("symbol", symbol),         log::field("event_name", e.name),
                                 log::field("event_currency", e.currency), log::field("event_impact", e.impact),
                                 log::field("event_time", e.time)};
  if (block->minutes_away) fields.push_back(log::field("minutes_away", *block->minutes_away));
  log::info(kTarget, "news event within buffer window — blocking trade", std::move(fields));
  return false;
}

Result<std::vector<engine::NewsEvent>> BridgeAdapter::calendar_events_for(std::string_view symbol,
                                                                          std::uint32_t hours_ahead,
                                                                          std::uint32_t hours_back) {
  // Both directions are raised to at least one hour, so passing 0 still queries a window around
  // the present.
  auto events = QZ_TRY(bridge_->get_calendar_events(std::max<std::uint32_t>(hours_ahead, 1),
                                                    std::max<std::uint32_t>(hours_back, 1)));
  const std::int64_t offset = bridge_->calendar_cache().gmt_offset().value_or(0);
  return engine::news_events_for(events, symbol, offset, now());
}

}  // namespace kavrix::desktop

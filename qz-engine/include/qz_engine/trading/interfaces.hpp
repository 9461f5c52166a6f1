#pragma once

// What the bot cycle needs of the world outside the engine: the broker, the
// economic calendar and the chart. The engine never reaches MetaTrader 5 or
// the database itself; the desktop application implements these over the
// bridge server and the database. Every call blocks until it has an answer.

#include "qz_core/candle.hpp"
#include "qz_core/error.hpp"
#include "qz_core/signal.hpp"
#include "qz_engine/trading/chart.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::engine {

// The account figures the entry path reads.
struct AccountSnapshot {
  double margin_free = 0.0;
  double margin_level = 0.0;  // percent
  std::int64_t leverage = 0;
  double equity = 0.0;
  bool operator==(const AccountSnapshot&) const = default;
};

// One calendar event of the symbol's currencies.
struct NewsEvent {
  std::string name;
  std::string currency;
  std::string impact;  // "high" or "medium"
  std::optional<double> actual;
  std::optional<double> forecast;
  std::optional<double> previous;
  // Whole minutes from now to the event (UTC), truncated; negative once past.
  std::int64_t minutes_until = 0;
  bool operator==(const NewsEvent&) const = default;
};

// A newly opened trade as the cycle hands it to the trade store.
struct OpenedTrade {
  std::string trade_id;
  std::string symbol;
  std::string bot_id;
  std::string action;  // "buy" or "sell"
  double entry_price = 0.0;
  double lot = 0.0;
  std::string strategy;
  std::string reason;
  std::optional<std::int64_t> ticket;
  std::string metadata;  // compact JSON object
  bool operator==(const OpenedTrade&) const = default;
};

// What a partial close realised, and the volume the terminal still holds; 0
// when the whole position is closed.
struct PartialCloseResult {
  double profit = 0.0;
  double remaining_volume = 0.0;
  bool operator==(const PartialCloseResult&) const = default;
};

// Strategy name to weight.
using StrategyWeights = std::map<std::string, double>;

// True for an MT5-kind error saying the terminal no longer has the position.
bool is_position_missing_error(const core::CoreError& error);

class BrokerBridge {
public:
  virtual ~BrokerBridge() = default;

  // At most `count` bars, oldest first; the connection kind when no expert
  // advisor can serve the request.
  virtual core::Result<std::vector<core::Candle>> get_candles(std::string_view symbol, std::string_view timeframe,
                                                              std::uint32_t count) = 0;
  // Gives the ticket of the placed order.
  virtual core::Result<std::int64_t> send_order(core::SignalAction action, std::string_view symbol, double volume,
                                                double stop_loss, double take_profit) = 0;
  // Closes the whole position; gives the realised profit or loss.
  virtual core::Result<double> close_position(std::string_view symbol, std::int64_t ticket) = 0;
  // None whenever the account cannot be read.
  virtual std::optional<AccountSnapshot> get_account() = 0;
  // Tickets of the terminal's open positions.
  virtual core::Result<std::vector<std::int64_t>> get_positions() = 0;
  virtual core::Result<void> insert_trade(const OpenedTrade& trade) = 0;
  // Closes the trade's row and updates the strategy statistics; fails only
  // when the row cannot be closed.
  virtual core::Result<void> record_trade(std::string_view trade_id, std::string_view reason, double exit_price,
                                          double profit_loss, double profit_loss_pct) = 0;
  // hour_utc 0-23, day_of_week 0 = Sunday .. 6; empty when nothing qualifies
  // or the store fails.
  virtual StrategyWeights best_strategies_for(std::string_view symbol, std::uint32_t hour_utc,
                                              std::uint32_t day_of_week) = 0;
  virtual core::Result<void> draw_waves(const WaveOverlay& overlay) = 0;
  virtual core::Result<void> clear_waves() = 0;

  // Closes `volume` lots of the position. This body closes the whole
  // position, whatever the volume, and says so: nothing remains.
  virtual core::Result<PartialCloseResult> close_partial(std::string_view symbol, std::int64_t ticket,
                                                         double volume) {
    (void)volume;
    const double profit = QZ_TRY(close_position(symbol, ticket));
    return PartialCloseResult{profit, 0.0};
  }
  // The stop stays local to the engine.
  virtual core::Result<void> modify_position_sl(std::int64_t ticket, double new_stop) {
    (void)ticket;
    (void)new_stop;
    return {};
  }
  // None: the entry path falls back to its per-symbol spread values.
  virtual std::optional<double> current_spread_pips() { return std::nullopt; }
};

class NewsSource {
public:
  virtual ~NewsSource() = default;
  // True when a new trade is allowed.
  virtual core::Result<bool> news_block_check(std::string_view symbol, std::uint32_t buffer_minutes,
                                              std::string_view impact_threshold) = 0;
  virtual core::Result<std::vector<NewsEvent>> calendar_events_for(std::string_view symbol, std::uint32_t hours_ahead,
                                                                   std::uint32_t hours_back) = 0;
};

// For bots whose news filter is off.
class NullNewsSource final : public NewsSource {
public:
  core::Result<bool> news_block_check(std::string_view, std::uint32_t, std::string_view) override { return true; }
  core::Result<std::vector<NewsEvent>> calendar_events_for(std::string_view, std::uint32_t, std::uint32_t) override {
    return std::vector<NewsEvent>{};
  }
};

class ChartMarkerSink {
public:
  virtual ~ChartMarkerSink() = default;
  virtual core::Result<void> draw_trades(TradeMarkers markers) = 0;
  virtual core::Result<void> clear_trades() = 0;
};

// What a bot's runtime starts with, until bot start hands it the real sink.
class NullMarkerSink final : public ChartMarkerSink {
public:
  core::Result<void> draw_trades(TradeMarkers) override { return {}; }
  core::Result<void> clear_trades() override { return {}; }
};

}  // namespace qz::engine

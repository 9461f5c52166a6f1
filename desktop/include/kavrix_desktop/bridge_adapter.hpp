#pragma once

// How a bot reaches MetaTrader 5 and the trade tables: the engine's broker,
// news source and chart-marker interfaces over the bridge server and the
// application's database. Bot start makes one adapter per started bot.

#include "qz_bridge/server.hpp"
#include "qz_core/db/database.hpp"
#include "qz_core/guarded.hpp"
#include "qz_core/time.hpp"
#include "qz_engine/trading/interfaces.hpp"

#include <atomic>
#include <functional>
#include <memory>

namespace kavrix::desktop {

class BridgeAdapter final : public qz::engine::BrokerBridge,
                            public qz::engine::NewsSource,
                            public qz::engine::ChartMarkerSink {
public:
  using Clock = std::function<qz::core::Timestamp()>;

  // `db` is the application's main database; every use holds its lock.
  BridgeAdapter(std::shared_ptr<qz::bridge::BridgeServer> bridge,
                std::shared_ptr<qz::core::Guarded<qz::core::Database>> db);

  // ---- BrokerBridge ----
  qz::core::Result<std::vector<qz::core::Candle>> get_candles(std::string_view symbol, std::string_view timeframe,
                                                              std::uint32_t count) override;
  qz::core::Result<std::int64_t> send_order(qz::core::SignalAction action, std::string_view symbol, double volume,
                                            double stop_loss, double take_profit) override;
  qz::core::Result<double> close_position(std::string_view symbol, std::int64_t ticket) override;
  std::optional<qz::engine::AccountSnapshot> get_account() override;
  qz::core::Result<std::vector<std::int64_t>> get_positions() override;
  qz::core::Result<void> insert_trade(const qz::engine::OpenedTrade& trade) override;
  qz::core::Result<void> record_trade(std::string_view trade_id, std::string_view reason, double exit_price,
                                      double profit_loss, double profit_loss_pct) override;
  qz::engine::StrategyWeights best_strategies_for(std::string_view symbol, std::uint32_t hour_utc,
                                                  std::uint32_t day_of_week) override;
  qz::core::Result<void> draw_waves(const qz::engine::WaveOverlay& overlay) override;
  qz::core::Result<void> clear_waves() override;
  // The expert advisor's partial close; an older one that does not know it
  // gets a whole close, which leaves nothing open.
  qz::core::Result<qz::engine::PartialCloseResult> close_partial(std::string_view symbol, std::int64_t ticket,
                                                                 double volume) override;

  // ---- NewsSource ----
  qz::core::Result<bool> news_block_check(std::string_view symbol, std::uint32_t buffer_minutes,
                                          std::string_view impact_threshold) override;
  qz::core::Result<std::vector<qz::engine::NewsEvent>> calendar_events_for(std::string_view symbol,
                                                                           std::uint32_t hours_ahead,
                                                                           std::uint32_t hours_back) override;

  // ---- ChartMarkerSink ----
  qz::core::Result<void> draw_trades(qz::engine::TradeMarkers markers) override;
  qz::core::Result<void> clear_trades() override;

  // False once the expert advisor has said it knows no wave drawing.
  bool wave_drawing_enabled() const { return wave_drawing_.load(); }

  // The UTC clock of entry, exit and news times (tests fix it).
  void set_clock(Clock clock);

private:
  qz::core::Timestamp now() const;

  std::shared_ptr<qz::bridge::BridgeServer> bridge_;
  std::shared_ptr<qz::core::Guarded<qz::core::Database>> db_;
  std::atomic<bool> wave_drawing_{true};
  Clock clock_;
};

}  // namespace kavrix::desktop

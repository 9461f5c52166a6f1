#pragma once

// What one running bot owns: its configuration and the state its task keeps
// from cycle to cycle, the handles through which it reaches the terminal, the
// trade store and the chart, and the working values of one cycle. The loop
// and each phase of a cycle read these; none of them lives in the loop.
//
// Threading: a BotRuntime belongs to its bot task alone; no lock guards it.
// The risk tracker and the gold risk lock themselves per operation.

#include "qz_core/bot_config.hpp"
#include "qz_core/candle.hpp"
#include "qz_core/strategy.hpp"
#include "qz_core/symbol.hpp"
#include "qz_core/time.hpp"
#include "qz_engine/registry.hpp"
#include "qz_engine/trading/chart.hpp"
#include "qz_engine/trading/cycle_measures.hpp"
#include "qz_engine/trading/gold_risk.hpp"
#include "qz_engine/trading/interfaces.hpp"
#include "qz_engine/trading/position_manager.hpp"
#include "qz_engine/trading/regime.hpp"
#include "qz_engine/trading/risk_tracker.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qz::engine {

// The bot's recent results.
struct RollingStats {
  static constexpr std::size_t capacity = 50;

  std::deque<double> history{};  // oldest first
  std::uint32_t total = 0;
  std::uint32_t wins = 0;
  std::uint32_t stop_losses = 0;
  std::uint32_t take_profits = 0;
  std::uint32_t timeouts = 0;

  // A finalised result with its close reason ("stop_loss", "take_profit",
  // "smart_timeout", "max_hold_time" count; other reasons only in the totals).
  void record(std::string_view reason, double pnl);
  // A result that counts toward no reason (gold partial closes, orphans).
  void record_result(double pnl);
};

// Mean win over mean loss of the history; 0 without a win or without a loss.
double rolling_reward_risk(const std::deque<double>& history);

using StrategyParamOverrides = std::map<std::string, core::ParamMap, std::less<>>;

// Fills `out` from the system's generator; false when it cannot.
bool system_random_bytes(std::span<unsigned char> out);

struct BotRuntime {
  using Clock = std::function<core::Timestamp()>;
  using RandomBytes = std::function<bool(std::span<unsigned char>)>;

  core::BotConfig config{};
  PositionManager positions{};
  RegimeClassifier regime{};
  CycleMeasures measures{};  // the candles of the last cycle and what was measured on them
  RollingStats rolling{};
  std::vector<TradeMarker> markers{};         // only grows
  std::vector<TradeConnector> connectors{};   // only grows
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
  // Held from each check of the running flag to the end of that cycle. Bot
  // start hands every task of one bot id the same gate, so a replaced task
  // never runs a cycle beside its successor.
  std::shared_ptr<std::mutex> cycle_gate = std::make_shared<std::mutex>();
  std::shared_ptr<const StrategyRegistry> registry{};
  std::shared_ptr<RiskTracker> risk{};
  std::shared_ptr<GoldRisk> gold{};
  GoldSideTables gold_tables{};  // gold_plans, gold_extremes, gold_ladder_states
  StrategyWeights weights{};
  StrategyParamOverrides param_overrides{};
  std::shared_ptr<ChartMarkerSink> marker_sink = std::make_shared<NullMarkerSink>();
  std::int64_t ewrsi_last_signal_ts = 0;
  std::int64_t rsi_wave_last_signal_ts = 0;
  std::optional<std::chrono::sys_days> s6_last_entry_date{};
  std::uint32_t skip_cycles = 0;
  std::uint32_t cycle = 0;
  // The current UTC time outside replay; tests fix it.
  Clock clock = core::now_utc;
  // Where trade ids come from; tests make it fail.
  RandomBytes random_bytes = system_random_bytes;
  // What symbol_class() worked out.
  std::optional<core::SymbolClass> classified{};

  // The class of config.symbol (pip, contract, the codes in its name),
  // worked out on first use and again only when the symbol changes.
  const core::SymbolClass& symbol_class();
};

// The five roles through which a bot task reaches the outside. One object may
// serve several of them.
struct BotHandles {
  std::shared_ptr<BrokerBridge> market_data{};
  std::shared_ptr<BrokerBridge> orders{};
  std::shared_ptr<BrokerBridge> trade_store{};
  std::shared_ptr<NewsSource> news{};
  std::shared_ptr<BrokerBridge> chart_overlay{};
};

// The working values of one cycle.
struct CycleValues {
  std::string prefix;  // "[REPLAY] " or empty
  bool replay = false;
  core::Timestamp now{};
  double price = 0.0;  // close of the newest candle
  double high = 0.0;
  double low = 0.0;
  std::span<const core::Candle> candles{};
  std::uint32_t cycle = 0;
};

}  // namespace qz::engine

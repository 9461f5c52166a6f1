// One bot cycle over handles that answer at once from memory, against one
// "rsi" analysis of the same 200 candles. The cycle takes the whole entry
// path: the falling series gives a tier-A buy that is sized and sent, and the
// order is refused with a text that is no margin refusal, so no position is
// left and every run starts alike. Logging is off. The ratio line is the
// analysis time divided by the cycle time: the share of one cycle that a
// single strategy analysis is worth.
//
// BM_Cycle is one running bot whose fetch brings a new bar every fourth
// cycle, as M1 does at a 15 s interval; BM_CycleNewBars brings new bars every
// cycle, so nothing measured in one cycle serves the next.
#include "bench_ratio.hpp"

#include "qz_core/log.hpp"
#include "qz_core/strategy_type.hpp"
#include "qz_core/time.hpp"
#include "qz_engine/registry.hpp"
#include "qz_engine/trading/bot_loop.hpp"

#include <memory>

namespace {

namespace core = qz::core;
namespace engine = qz::engine;

// 200 one-minute EURUSD bars from 2025-03-04 13:00 UTC, closes falling by
// 0.0001 a bar to 1.1000.
std::vector<core::Candle> falling_series() {
  std::vector<core::Candle> out;
  double open = 1.12;
  for (int i = 0; i < 200; ++i) {
    const double close = (111990 - 10 * i) / 100000.0;
    out.push_back({core::from_unix(1741093200 + 60 * i), open, open + 0.00045, close - 0.00045, close, 1.0,
                   std::nullopt});
    open = close;
  }
  return out;
}

class MemoryBroker final : public engine::BrokerBridge, public engine::ChartMarkerSink {
public:
  // Alternates between the series and the same bars a minute later every
  // `cycles_per_bar` fetches.
  MemoryBroker(std::vector<core::Candle> candles, std::uint32_t cycles_per_bar)
      : candles_(std::move(candles)), later_(candles_), cycles_per_bar_(cycles_per_bar) {
    for (core::Candle& c : later_) c.time += std::chrono::minutes(1);
  }
  core::Result<std::vector<core::Candle>> get_candles(std::string_view, std::string_view, std::uint32_t) override {
    return (fetches_++ / cycles_per_bar_) % 2 == 0 ? candles_ : later_;
  }
  core::Result<std::int64_t> send_order(core::SignalAction, std::string_view, double, double, double) override {
    return std::unexpected(core::CoreError::mt5("Order failed: Requote (code: 10004)"));
  }
  core::Result<double> close_position(std::string_view, std::int64_t) override { return 0.0; }
  std::optional<engine::AccountSnapshot> get_account() override {
    return engine::AccountSnapshot{10000.0, 0.0, 100, 10000.0};
  }
  core::Result<std::vector<std::int64_t>> get_positions() override { return std::vector<std::int64_t>{}; }
  core::Result<void> insert_trade(const engine::OpenedTrade&) override { return {}; }
  core::Result<void> record_trade(std::string_view, std::string_view, double, double, double) override { return {}; }
  engine::StrategyWeights best_strategies_for(std::string_view, std::uint32_t, std::uint32_t) override { return {}; }
  core::Result<void> draw_waves(const engine::WaveOverlay&) override { return {}; }
  core::Result<void> clear_waves() override { return {}; }
  core::Result<void> draw_trades(engine::TradeMarkers) override { return {}; }
  core::Result<void> clear_trades() override { return {}; }

private:
  std::vector<core::Candle> candles_;
  std::vector<core::Candle> later_;
  std::uint32_t cycles_per_bar_;
  std::uint64_t fetches_ = 0;
};

class Silent final : public core::log::Sink {
public:
  bool enabled(core::log::Level, std::string_view) const override { return false; }
  void write(const core::log::Event&) override {}
};

const std::shared_ptr<const engine::StrategyRegistry>& registry() {
  static const auto r = std::make_shared<const engine::StrategyRegistry>(engine::StrategyRegistry::create());
  return r;
}

void run_cycles(benchmark::State& state, std::uint32_t cycles_per_bar) {
  auto broker = std::make_shared<MemoryBroker>(falling_series(), cycles_per_bar);
  const engine::BotHandles handles{broker, broker, broker, std::make_shared<engine::NullNewsSource>(), broker};
  engine::BotRuntime start;
  start.config.symbol = "EURUSD";
  start.config.lot_size = 0.1;
  start.config.time_interval = 1;
  start.config.timeframe = core::Timeframe::M1;
  start.config.strategy = core::StrategyType::Rsi;
  start.config.source = "replay";
  start.registry = registry();
  start.marker_sink = broker;
  // Shared like the application's: a refused order leaves both untouched.
  start.risk = engine::RiskTracker::create();
  start.gold = engine::GoldRisk::create(10000.0);
  engine::BotRuntime rt = start;
  std::size_t sent = 0;
  for (auto _ : state) {
    rt.regime = start.regime;  // the regime history starts empty, so every cycle takes the same path
    auto done = engine::run_bot_cycle(rt, handles);
    benchmark::DoNotOptimize(done);
    sent += rt.positions.positions.size();
  }
  if (sent != 0) state.SkipWithError("a position was left open");
}

void BM_Cycle(benchmark::State& state) { run_cycles(state, 4); }
BENCHMARK(BM_Cycle)->Unit(benchmark::kMicrosecond);

void BM_CycleNewBars(benchmark::State& state) { run_cycles(state, 1); }
BENCHMARK(BM_CycleNewBars)->Unit(benchmark::kMicrosecond);

void BM_RsiAnalysis(benchmark::State& state) {
  const auto candles = falling_series();
  for (auto _ : state) {
    auto s = registry()->analyze(core::StrategyType::Rsi, candles, {});
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_RsiAnalysis)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  core::log::set_sink(std::make_shared<Silent>());
  return kavrix_bench::run_with_ratio(argc, argv, "cycle_bench", "BM_Cycle", "BM_RsiAnalysis");
}

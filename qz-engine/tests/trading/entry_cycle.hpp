#pragma once

// A bot on 200 falling one-minute EURUSD bars, replayed, with a fake broker
// in every role: the entry path's cycle tests start from it.

#include "qz_engine/registry.hpp"
#include "qz_engine/trading/bot_loop.hpp"
#include "qz_engine/trading/gold_risk.hpp"
#include "qz_engine/trading/risk_tracker.hpp"

#include "fake_broker.hpp"
#include "utc_time.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace qz::engine::test_support {

// 200 one-minute EURUSD bars from 2025-03-04 13:00 UTC, closes falling from
// 1.1199 by 0.0001 a bar to 1.1000 (newest 16:19), each opening at the
// previous close, wicks of 0.00045: every true range is 0.0010.
inline std::vector<core::Candle> falling_series() {
  std::vector<core::Candle> out;
  double open = 1.12;
  for (int i = 0; i < 200; ++i) {
    const double close = (111990 - 10 * i) / 100000.0;
    out.push_back({core::from_unix(1741093200 + 60 * i), open, open + 0.00045, close - 0.00045, close, std::nullopt,
                   std::nullopt});
    open = close;
  }
  return out;
}

class EntryCycle : public ::testing::Test {
protected:
  void SetUp() override {
    broker->candles = falling_series();
    rt.config.symbol = "EURUSD";
    rt.config.lot_size = 0.1;
    rt.config.time_interval = 1;
    rt.config.timeframe = core::Timeframe::M1;
    rt.config.strategy = core::StrategyType::Rsi;
    rt.config.source = "replay";
    rt.registry = std::make_shared<const StrategyRegistry>(StrategyRegistry::create());
    rt.risk = RiskTracker::create([] { return at("2025-03-04T16:19:00Z"); });
    rt.gold = GoldRisk::create(10000.0, [] { return at("2025-03-04T16:19:00Z"); });
    rt.marker_sink = broker;
    rt.running->store(true);
  }
  core::Result<void> cycle() { return run_bot_cycle(rt, {broker, broker, broker, broker, broker}); }

  EventLog log;
  std::shared_ptr<FakeBroker> broker = std::make_shared<FakeBroker>();
  BotRuntime rt;
};

}  // namespace qz::engine::test_support

// What one cycle measures is kept for the next cycle over the same candles
// and recomputed as soon as one bit differs: a bot that keeps its measures
// and one that forgets them before every cycle place the same orders.

#include "qz_engine/trading/bot_loop.hpp"

#include "fake_broker.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>

namespace qz::engine {
namespace {

using core::StrategyType;
using core::Timeframe;
using test_support::EventLog;
using test_support::FakeBroker;

// 200 one-minute EURUSD bars ending 2025-03-04 16:19 UTC, closes falling by
// 0.0001 a bar (an "rsi" buy every cycle), wicks of `wick` times a factor
// that varies from bar to bar so the regime measures and ATR14 move with it.
std::vector<core::Candle> falling(double wick) {
  std::vector<core::Candle> out;
  double open = 1.12;
  for (int i = 0; i < 200; ++i) {
    const double close = (111990 - 10 * i) / 100000.0;
    const double w = wick * (1.0 + 0.5 * std::sin(0.37 * i));
    out.push_back({core::from_unix(1741093200 + 60 * i), open, open + w, close - w, close, std::nullopt, std::nullopt});
    open = close;
  }
  return out;
}

std::string bits(double v) { return std::to_string(std::bit_cast<std::uint64_t>(v)); }

struct Bot {
  std::shared_ptr<FakeBroker> broker = std::make_shared<FakeBroker>();
  BotRuntime rt;

  explicit Bot(const std::shared_ptr<const StrategyRegistry>& registry) {
    rt.config.symbol = "EURUSD";
    rt.config.lot_size = 0.1;
    rt.config.timeframe = Timeframe::M1;
    rt.config.strategy = StrategyType::Rsi;
    rt.config.source = "replay";
    rt.registry = registry;
    rt.risk = RiskTracker::create();
    rt.gold = GoldRisk::create(10000.0);
    rt.marker_sink = broker;
    // Refused without a margin text: nothing opens, every cycle sizes a buy.
    broker->order_error = core::CoreError::mt5("Order failed: Requote (code: 10004)");
  }
  // The cycle's outcome: the regime and the order's every bit.
  std::string cycle(const std::vector<core::Candle>& candles) {
    broker->candles = candles;
    broker->orders.clear();
    EXPECT_TRUE(run_bot_cycle(rt, {broker, broker, broker, broker, broker}).has_value());
    std::string out(as_str(rt.regime.current));
    for (const auto& o : broker->orders) out += " " + bits(o.volume) + " " + bits(o.stop_loss) + " " + bits(o.take_profit);
    return out;
  }
};

TEST(CycleMeasures, KeptAndFreshGiveTheSameCycles) {
  EventLog log;
  const auto registry = std::make_shared<const StrategyRegistry>(StrategyRegistry::create());
  const std::vector<core::Candle> a = falling(0.00045);
  const std::vector<core::Candle> b = falling(0.0009);
  std::vector<core::Candle> a_ulp = a;  // one bit of one high
  a_ulp[150].high = std::nextafter(a_ulp[150].high, 2.0);
  std::vector<core::Candle> a_volume = a;  // a field no measure reads
  a_volume[199].tick_volume = 0.0;
  std::vector<core::Candle> a_negative_zero = a_volume;
  a_negative_zero[199].tick_volume = -0.0;
  const std::vector<core::Candle> a_short(a.end() - 60, a.end());  // ATR14 without a regime

  const std::vector<const std::vector<core::Candle>*> cycles = {
      &a, &a, &a, &a, &b, &b, &a_ulp, &a_ulp, &a, &a_volume, &a_negative_zero, &a_negative_zero,
      &a_short, &a_short, &a, &b, &b, &b, &b, &a};
  Bot kept(registry);
  Bot fresh(registry);
  std::size_t orders = 0;
  for (std::size_t i = 0; i < cycles.size(); ++i) {
    fresh.rt.measures = CycleMeasures{};
    const std::string expected = fresh.cycle(*cycles[i]);
    EXPECT_EQ(kept.cycle(*cycles[i]), expected) << "cycle " << i + 1;
    orders += kept.broker->orders.size();
  }
  // The series sized a buy in every cycle, and the regime settled.
  EXPECT_EQ(orders, cycles.size());
  EXPECT_NE(kept.rt.regime.current, MarketRegime::Unknown);
}

TEST(CycleMeasures, SameBitsTellZeroSignsAndNaNsApart) {
  const std::vector<core::Candle> a = falling(0.00045);
  std::vector<core::Candle> b = a;
  EXPECT_TRUE(same_bits(a, b));
  b[3].open = -0.0;
  std::vector<core::Candle> c = a;
  c[3].open = 0.0;
  EXPECT_FALSE(same_bits(b, c));
  b[3].open = std::nan("");
  c[3].open = std::nan("");
  EXPECT_TRUE(same_bits(b, c));
  c[3].volume = 1.0;
  EXPECT_FALSE(same_bits(b, c));
  EXPECT_FALSE(same_bits(a, std::span(a).first(199)));
}

TEST(CycleMeasures, CandlesNotHeldAreMeasuredAfresh) {
  const auto registry = StrategyRegistry::create();
  CycleMeasures m;
  const std::vector<core::Candle>& held = m.begin(falling(0.00045));
  const double kept_atr = m.regime(held).atr14;
  const std::vector<core::Candle> other = falling(0.0009);
  EXPECT_EQ(bits(m.regime(other).atr14), bits(regime_measures(other).atr14));
  EXPECT_NE(bits(m.regime(other).atr14), bits(kept_atr));
  EXPECT_EQ(bits(m.regime(held).atr14), bits(kept_atr));
  EXPECT_EQ(bits(m.hurst_factor(registry, other)), bits(CycleMeasures{}.hurst_factor(registry, other)));
}

}  // namespace
}  // namespace qz::engine

// The regime classifier on candles that travel the whole way: a series file
// served by the simulated expert advisor over loopback TCP, fetched through
// the broker adapter and the bridge.

#include "qz_core/time.hpp"
#include "qz_engine/trading/regime.hpp"

#include "sim_ea_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace std::chrono_literals;
namespace core = qz::core;
namespace engine = qz::engine;
using kavrix::desktop::testing::AdapterOverSimEa;

namespace {

// A price in units of 0.00001 as a decimal of five places.
std::string price(long units) {
  char text[32];
  // Quotient and remainder are printed as integers, so no binary rounding enters the text. The
  // remainder is padded to five digits: 100045 gives 1.00045, where it would read 1.45 unpadded.
  // Units must not be negative.
  std::snprintf(text, sizeof text, "%ld.%05ld", units / 100000, units % 100000);
  return text;
}

// 200 one-minute bars from 2025-03-04 13:00 UTC: closes fall from 1.1199 by
// 0.0001 a bar to 1.1000, each bar opening at the previous close (1.1200
// first) with wicks of 0.00045, so every true range is 0.0010.
std::string falling_eurusd() {
  const auto first = core::from_unix(1741093200);
  std::string bars;
  long open = 112000;
  for (int i = 0; i < 200; ++i) {
    // Bar 0 closes at 111990 units and bar 199 at 111990 - 1990 = 110000, the 1.1 expected of the
    // newest candle.
    const long close = 111990 - 10L * i;
    if (i) bars += ',';
    // High minus low is 10 + 45 + 45 = 100 units. The previous close equals the open and lies
    // inside the bar, so it cannot widen the true range.
    bars += R"({"time":")" + core::format_ea_time(first + std::chrono::minutes(i)) + R"(","open":)" + price(open) +
            R"(,"high":)" + price(open + 45) + R"(,"low":)" + price(close - 45) + R"(,"close":)" + price(close) + "}";
    open = close;
  }
  return R"({"EURUSD":{"1m":[)" + bars + "]}}";
}

std::vector<std::string> get_candles_requests(const std::filesystem::path& log) {
  std::vector<std::string> out;
  std::ifstream in(log);
  // A log that cannot be opened gives an empty list, so the caller's size check fails instead of
  // this loop.
  for (std::string line; std::getline(in, line);) {
    if (line.find(R"("action":"get_candles")") != std::string::npos) out.push_back(line);
  }
  return out;
}

class RegimeOverBridge : public AdapterOverSimEa {
protected:
  void SetUp() override {
    start_sim(falling_eurusd(), {"--symbols", "EURUSD", "--control-port", "0", "--heartbeat-interval", "1"});
  }
};

TEST_F(RegimeOverBridge, FallingSeriesConfirmsVolatileOnTheThirdFetch) {
  engine::RegimeClassifier classifier;
  const std::vector<engine::MarketRegime> expected = {engine::MarketRegime::Unknown, engine::MarketRegime::Unknown,
                                                      engine::MarketRegime::Volatile};
  // The classifier lives across the fetches because its answer depends on earlier calls: the same
  // candles give Unknown twice, then Volatile.
  for (std::size_t call = 0; call < expected.size(); ++call) {
    auto candles = adapter->get_candles("EURUSD", "1m", 200);
    ASSERT_TRUE(candles.has_value()) << candles.error().to_string();
    ASSERT_EQ(candles->size(), 200u);
    EXPECT_EQ(candles->front().time, core::from_unix(1741093200));
    EXPECT_EQ(candles->front().open, 1.12);
    EXPECT_EQ(candles->back().close, 1.1);
    const engine::RegimeMeasures m = engine::regime_measures(*candles);
    // Highs and lows both fall from bar to bar, so the directional movement is all downward and
    // ADX comes to 100 up to rounding.
    EXPECT_NEAR(m.adx, 100.0, 1e-9);
    EXPECT_EQ(m.bandwidth_percentile, 100.0);
    EXPECT_EQ(as_str(classifier.classify(*candles)), as_str(expected[call])) << "fetch " << call + 1;
  }
  const auto requests = get_candles_requests(dir / "requests.log");
  // Three logged requests for three calls show that no fetch was answered from a stored series.
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) {
    EXPECT_NE(r.find(R"("symbol":"EURUSD")"), std::string::npos) << r;
    EXPECT_NE(r.find(R"("timeframe":"1m")"), std::string::npos) << r;
    EXPECT_NE(r.find(R"("count":200)"), std::string::npos) << r;
  }
}

TEST_F(RegimeOverBridge, AnAppendedBarIsTheNewest) {
  auto answer = sim->control(
      R"({"command":"append_bar","symbol":"EURUSD","timeframe":"1m",)"
      R"("bar":{"time":"2025.03.04 16:20:00","open":1.1,"high":1.1008,"low":1.0996,"close":1.1005}})");
  ASSERT_EQ(answer, R"({"ok": true})");
  auto candles = adapter->get_candles("EURUSD", "1m", 200);
  ASSERT_TRUE(candles.has_value()) << candles.error().to_string();
  ASSERT_EQ(candles->size(), 200u);
  // The served series ends at 16:19, so the new bar is 200 minutes after the first. A window of
  // 200 then drops bar 0, and the front is bar 1 with close 111980 units, 1.1198.
  EXPECT_EQ(candles->back().time, core::from_unix(1741093200 + 200 * 60));
  EXPECT_EQ(candles->back().close, 1.1005);
  EXPECT_EQ(candles->front().close, 1.1198);
}

}  // namespace

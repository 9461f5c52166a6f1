// A strategy and the wave overlay on candles that travel the whole way: a
// series file served by the simulated expert advisor over loopback TCP,
// fetched through the broker adapter, analysed through the registry, and an
// overlay drawn back onto the simulator's chart.

#include "qz_core/json.hpp"
#include "qz_core/strategy_type.hpp"
#include "qz_core/time.hpp"
#include "qz_engine/registry.hpp"
#include "qz_engine/trading/wave_overlay.hpp"

#include "sim_ea_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace std::chrono_literals;
namespace core = qz::core;
namespace engine = qz::engine;
namespace json = qz::core::json;
using kavrix::desktop::testing::AdapterOverSimEa;

namespace {

constexpr std::int64_t kFirstBar = 1741093200;  // 2025-03-04 13:00:00 UTC

// The falling EURUSD series as the simulator's candle file: 200 one-minute
// bars, closes 1.1199 down by 0.0001 a bar to 1.1000, each opening at the
// previous close (1.1200 first), wicks of 0.00045.
std::string series_file() {
  auto price = [](long units) { return fmt::format("{}.{:05}", units / 100000, units % 100000); };
  std::string bars;
  long open = 112000;
  for (int i = 0; i < 200; ++i) {
    const long close = 111990 - 10L * i;
    if (i) bars += ',';
    bars += fmt::format(R"({{"time":"{}","open":{},"high":{},"low":{},"close":{}}})",
                        core::format_ea_time(core::from_unix(kFirstBar + 60 * i)), price(open), price(open + 45),
                        price(close - 45), price(close));
    open = close;
  }
  return R"({"EURUSD":{"1m":[)" + bars + "]}}";
}

std::vector<std::string> logged(const std::filesystem::path& log, std::string_view action) {
  std::vector<std::string> out;
  std::ifstream in(log);
  const std::string needle = fmt::format(R"("action":"{}")", action);
  for (std::string line; std::getline(in, line);) {
    if (line.find(needle) != std::string::npos) out.push_back(line);
  }
  return out;
}

// True when every object in the value has its keys in ascending order.
bool keys_sorted(const json::Value& v) {
  if (v.is_array()) {
    for (const auto& e : v.as_array()) {
      if (!keys_sorted(e)) return false;
    }
  }
  if (v.is_object()) {
    const auto& members = v.as_object();
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i > 0 && !(members[i - 1].key < members[i].key)) return false;
      if (!keys_sorted(members[i].value)) return false;
    }
  }
  return true;
}

class StrategyOverBridge : public AdapterOverSimEa {
protected:
  void SetUp() override { start_sim(series_file(), {"--symbols", "EURUSD", "--heartbeat-interval", "1"}); }
};

TEST_F(StrategyOverBridge, RsiBuysTheFallingSeriesAndTheOverlayReachesTheChart) {
  auto candles = adapter->get_candles("EURUSD", "1m", 200);
  ASSERT_TRUE(candles.has_value()) << candles.error().to_string();
  ASSERT_EQ(candles->size(), 200u);

  const auto registry = engine::StrategyRegistry::create();
  const core::Signal rsi = registry.analyze(*core::StrategyType::parse("rsi"), *candles, {});
  ASSERT_TRUE(rsi.valid) << rsi.error.value_or("");
  EXPECT_EQ(rsi.signal->action, core::SignalAction::Buy);
  EXPECT_EQ(rsi.signal->reason, "RSI 0.00 is below oversold level 30");
  EXPECT_EQ(rsi.signal->price, 1.1);

  const nlohmann::json metadata = nlohmann::json::parse(R"({
    "impulse_points": [
      {"label": "0", "price": 1.1199, "index": 0, "is_high": true},
      {"label": "1", "price": 1.115, "index": 49, "is_high": false},
      {"label": "2", "price": 1.118, "index": 80, "is_high": true}],
    "fib_retracements": [{"level": "61.8%", "price": 1.117, "ratio": 0.618}],
    "golden_zone": {"low": 1.116, "high": 1.117}})");
  const auto overlay = engine::build_wave_overlay("EURUSD", metadata, *candles);
  ASSERT_TRUE(overlay);
  ASSERT_TRUE(adapter->draw_waves(*overlay).has_value());

  const auto sent = logged(dir / "requests.log", "draw_waves");
  ASSERT_EQ(sent.size(), 1u);
  auto line = json::parse(sent[0]);
  ASSERT_TRUE(line.has_value()) << sent[0];
  // The request line leads with "id" and "action"; the overlay's own members
  // follow, sorted at every level.
  ASSERT_GE(line->as_object().size(), 2u);
  EXPECT_EQ(line->as_object()[0].key, "id");
  EXPECT_EQ(line->as_object()[1].key, "action");
  json::Object overlay_members(line->as_object().begin() + 2, line->as_object().end());
  EXPECT_TRUE(keys_sorted(json::Value(overlay_members))) << sent[0];
  EXPECT_EQ(overlay_members.size(), 5u) << sent[0];

  const auto text = [&](const json::Value& obj, std::string_view key) {
    const auto* v = obj.find(key);
    return v && v->is_string() ? v->as_string() : std::string("<missing>");
  };
  const auto& waves = line->find("waves")->as_array();
  ASSERT_EQ(waves.size(), 3u);
  EXPECT_EQ(text(waves[0], "time"), "2025.03.04 13:00:00");
  EXPECT_EQ(text(waves[1], "time"), "2025.03.04 13:49:00");
  EXPECT_EQ(text(waves[2], "time"), "2025.03.04 14:20:00");
  const auto& lines = line->find("trendlines")->as_array();
  ASSERT_EQ(lines.size(), 2u);
  // 200 one-minute bars: 12,000 s before the first label, after the last.
  EXPECT_EQ(text(lines[0], "time1"), "2025.03.04 09:40:00");
  EXPECT_EQ(text(lines[0], "time2"), "2025.03.04 13:49:00");
  EXPECT_EQ(text(lines[1], "time1"), "2025.03.04 13:49:00");
  EXPECT_EQ(text(lines[1], "time2"), "2025.03.04 17:40:00");
  EXPECT_EQ(text(lines[0], "color"), "tomato");
  EXPECT_EQ(text(lines[1], "color"), "limegreen");
  const auto* zone = line->find("golden_zone");
  ASSERT_TRUE(zone && zone->is_object());
  EXPECT_EQ(text(*zone, "time_start"), "2025.03.04 13:00:00");
  EXPECT_EQ(text(*zone, "time_end"), "2025.03.04 14:20:00");
}

}  // namespace

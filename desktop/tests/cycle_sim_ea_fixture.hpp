#pragma once

// The fixture of the bot-cycle tests over the bridge: a falling EURUSD series
// served by the simulated expert advisor (its own stop and target handling
// off, controls on), an "rsi" replay bot over the broker adapter and a real
// SQLite file, and readers of the simulator's request log.

#include "qz_core/db/database.hpp"
#include "qz_core/json.hpp"
#include "qz_engine/registry.hpp"
#include "qz_engine/trading/bot_loop.hpp"

#include "sim_ea_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kavrix::desktop::testing::cycle {

namespace core = qz::core;
namespace engine = qz::engine;
namespace json = qz::core::json;

// 200 one-minute EURUSD bars whose newest opens at `newest` (UTC): closes
// fall from 1.1199 by 0.0001 a bar to 1.1000, each bar opening at the
// previous close (1.1200 first), wicks of 0.00045.
inline std::string falling_file(std::int64_t newest) {
  auto price = [](long units) { return fmt::format("{}.{:05}", units / 100000, units % 100000); };
  std::string bars;
  long open = 112000;
  for (int i = 0; i < 200; ++i) {
    const long close = 111990 - 10L * i;
    bars += fmt::format(R"({}{{"time":{},"open":{},"high":{},"low":{},"close":{}}})", i ? "," : "",
                        newest - 60 * (199 - i), price(open), price(open + 45), price(close - 45), price(close));
    open = close;
  }
  return R"({"EURUSD":{"1m":[)" + bars + "]}}";
}

inline constexpr std::int64_t k1619 = 1741105140;  // 2025-03-04 16:19:00 UTC
inline constexpr std::int64_t kNoon = 1741089600;  // 2025-03-04 12:00:00 UTC

inline std::vector<json::Value> requests(const std::filesystem::path& log, std::string_view action = {}) {
  std::vector<json::Value> out;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    auto v = json::parse(line);
    if (!v || !v->is_object()) continue;
    const json::Value* a = v->find("action");
    if (!a || !a->is_string()) continue;
    if (action.empty() || a->as_string() == action) out.push_back(std::move(*v));
  }
  return out;
}

inline double number(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->is_number() ? m->as_double() : -1.0;
}

class CycleOverBridge : public AdapterOverSimEa {
protected:
  // `more_config`: further members of the bot's configuration, as
  // R"(,"news_filter_enabled":true)"; `more_args` go to the simulator.
  void start(std::int64_t newest, std::string_view more_config = {}, std::vector<std::string> more_args = {}) {
    std::vector<std::string> args = {"--symbols", "EURUSD", "--equity", "10000", "--margin-free", "10000",
                                     "--margin-level", "0", "--leverage", "100", "--no-auto-close",
                                     "--heartbeat-interval", "1", "--control-port", "0"};
    args.insert(args.end(), more_args.begin(), more_args.end());
    start_sim(falling_file(newest), std::move(args));
    auto config = core::BotConfig::from_json(*json::parse(
        R"({"symbol":"EURUSD","timeframe":"1m","strategy":"rsi","lot_size":0.1,"time_interval":1,"source":"replay")" +
        std::string(more_config) + "}"));
    ASSERT_TRUE(config.has_value()) << config.error().to_string();
    rt.config = *config;
    rt.registry = std::make_shared<const engine::StrategyRegistry>(engine::StrategyRegistry::create());
    rt.risk = engine::RiskTracker::create();
    rt.gold = engine::GoldRisk::create(10000.0);
    // The fixture owns the adapter; the handles only borrow it.
    std::shared_ptr<BridgeAdapter> shared(adapter.get(), [](BridgeAdapter*) {});
    rt.marker_sink = shared;
    handles = {shared, shared, shared, shared, shared};
  }

  std::vector<core::TradeRecord> trades() {
    auto db = core::Database::open((dir / "kavrix.db").string());
    EXPECT_TRUE(db.has_value());
    auto rows = db->list_trades(std::nullopt, std::nullopt, 100, 0);
    EXPECT_TRUE(rows.has_value());
    return rows.value_or(std::vector<core::TradeRecord>{});
  }

  engine::BotRuntime rt;
  engine::BotHandles handles;
};

}  // namespace kavrix::desktop::testing::cycle

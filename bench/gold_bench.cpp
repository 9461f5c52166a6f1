// One gold analysis as the page polls it every 5 s: 2,000 one-minute XAUUSD
// bars fetched from a minimal in-process expert advisor, the default engine
// ("canonical_rsi_wave") and the chart levels, the one-hour Elliott count
// included; also with the Elliott engine and all three gold setups. The
// reference is the candle fetch alone; ratio = fetch time ÷ call time, the
// share of one poll that getting the candles is worth.

#include "bench_ratio.hpp"
#include "loopback_peer.hpp"

#include "kavrix_desktop/commands/gold_analysis.hpp"
#include "qz_core/time.hpp"
#include "qz_engine/registry.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

constexpr std::uint32_t kBars = 2000;
constexpr std::int64_t kNewest = 1'704'204'000;  // 2024-01-02 14:00:00 UTC

// A seeded walk around 2,000 in the expert advisor's form, oldest first.
std::string candle_data() {
  std::string out = "[";
  std::uint64_t seed = 46;
  double close = 2000.0;
  char row[220];
  for (std::uint32_t k = 0; k < kBars; ++k) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    const double step = static_cast<double>(seed >> 40) / static_cast<double>(1ULL << 24) - 0.5;
    const double open = close;
    close = open + 1.6 * step;
    const double high = std::max(open, close) + 0.35, low = std::min(open, close) - 0.35;
    const std::int64_t t = kNewest - 60 * static_cast<std::int64_t>(kBars - 1 - k);
    std::snprintf(row, sizeof row,
                  "%s{\"time\":\"%s\",\"open\":%.2f,\"high\":%.2f,\"low\":%.2f,\"close\":%.2f,\"tickVolume\":%d}",
                  k ? "," : "", qz::core::format_ea_time(qz::core::from_unix(t)).c_str(), open, high, low, close,
                  static_cast<int>(40 + k % 61));
    out += row;
  }
  return out + "]";
}

std::string_view answer_data(std::string_view line) {
  static const std::string candles = candle_data();
  if (line.find("get_candles") == std::string_view::npos) return "[\"XAUUSD\"]";
  return candles;
}

struct Setup {
  kavrix_bench::CannedBridge bridge{answer_data, "XAUUSD"};
  qz::engine::StrategyRegistry registry = qz::engine::StrategyRegistry::create();
};

Setup& setup() {
  static Setup s;
  return s;
}

void run_gold(benchmark::State& state, std::map<std::string, double> params) {
  auto& s = setup();
  const kavrix::desktop::GoldRequest request{"XAUUSD", kBars, "1m", std::move(params)};
  for (auto _ : state) {
    auto r = kavrix::desktop::gold_analysis(*s.bridge.server, s.registry, request);
    if (!r || (*r)["candle_count"] != kBars || !(*r)["extra"].contains("htf")) {
      state.SkipWithError(r ? r->dump().substr(0, 400).c_str() : r.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(r);
  }
}

void BM_gold_analysis(benchmark::State& state) { run_gold(state, {}); }

void BM_gold_analysis_elliott_setups(benchmark::State& state) {
  run_gold(state, {{"engine_rsi_wave", 0},
                   {"engine_canonical", 0},
                   {"rsi_only_enabled", 1},
                   {"v5_enabled", 1},
                   {"v4_enabled", 1}});
}

void BM_fetch_candles(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    auto r = s.bridge.server->get_candles("XAUUSD", "1m", kBars);
    if (!r || r->size() != kBars) {
      state.SkipWithError(r ? "short answer" : r.error().to_string().c_str());
      break;
    }
    benchmark::DoNotOptimize(r);
  }
}

BENCHMARK(BM_gold_analysis)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gold_analysis_elliott_setups)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fetch_candles)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return kavrix_bench::run_with_ratio(argc, argv, "gold_bench", "BM_gold_analysis", "BM_fetch_candles");
}

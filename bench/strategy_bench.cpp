// Every registered strategy analysed through the registry on 5,000 and on
// 50,000 candles of a seeded random walk. A strategy whose cost grows faster
// than the candles do shows a growth factor above 10; the ratio line is
// 10 divided by the largest growth factor, so at least 1 means no strategy is
// worse than linear.
//
// Each call gets the next of 32 windows of a longer walk, as a bot sees new
// candles every cycle: replaying one list lets the branch predictor learn it,
// which flatters the short list far more than the long one.
//
// Each is timed as every benchmark here is (bench_ratio.hpp): its fastest of
// five runs interleaved with all the others'. That matters most here, where
// the ratio is a maximum over all of them.
// --benchmark_filter=strategy/<name>/ times one strategy.
#include "bench_ratio.hpp"

#include "qz_core/strategy_type.hpp"
#include "qz_core/time.hpp"
#include "qz_engine/registry.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <string_view>

namespace {

namespace core = qz::core;

constexpr std::size_t kSmall = 5'000;
constexpr std::size_t kLarge = 50'000;
constexpr std::size_t kWindows = 32;
// Windows step back by whole days of one-minute bars, so every window ends at
// the same time of day: the small ones by four days, so that no two share a
// candle and none is still in the core's own cache from the call before (a
// bot's candles never are, with the other bots' cycles in between); the
// large ones, which no such cache holds, by one.
constexpr std::size_t kDay = 1'440;
constexpr std::size_t stride_of(std::size_t n) { return n == kSmall ? 4 * kDay : kDay; }
static_assert(stride_of(kSmall) >= kSmall);
constexpr std::size_t walk_for(std::size_t n) { return n + (kWindows - 1) * stride_of(n); }
constexpr std::size_t kWalk = std::max(walk_for(kSmall), walk_for(kLarge));

std::vector<core::Candle> random_walk(std::size_t n) {
  std::mt19937_64 rng(20250304);
  std::normal_distribution<double> step(0.0, 0.0004);
  std::uniform_real_distribution<double> ticks(50.0, 1500.0);
  std::vector<core::Candle> out;
  out.reserve(n);
  double price = 1.0850;
  std::int64_t t = 1'741'093'200;
  for (std::size_t i = 0; i < n; ++i) {
    const double open = price;
    const double close = open + step(rng);
    const double high = std::max(open, close) + std::abs(step(rng));
    const double low = std::min(open, close) - std::abs(step(rng));
    const double tick_volume = std::round(ticks(rng));
    out.push_back(core::Candle{core::from_unix(t), open, high, low, close, tick_volume, tick_volume * 1000.0});
    price = close;
    t += 60;
  }
  return out;
}

// Window i of n candles ends i days before the walk's newest candle.
std::span<const core::Candle> window(const std::vector<core::Candle>& walk, std::size_t n, std::size_t i) {
  const std::size_t end = walk.size() - i * stride_of(n);
  return {walk.data() + end - n, n};
}

const std::vector<core::Candle>& walk() {
  static const std::vector<core::Candle> w = random_walk(kWalk);
  return w;
}

// The gold intraday strategies only do their full work on gold prices inside
// their sessions: the same walk lifted by 2,000, shifted so that its last
// candle (and so every window's) is at 14:00 UTC, with an H1 EMA short enough
// for 5,000 candles.
const std::vector<core::Candle>& gold_walk() {
  static const std::vector<core::Candle> w = [] {
    std::vector<core::Candle> c = walk();
    const std::int64_t last = core::to_unix(c.back().time);
    const std::int64_t shift = ((14 * 3600 - last % 86'400) + 86'400) % 86'400;
    for (auto& k : c) {
      k = core::Candle{k.time + std::chrono::seconds(shift), k.open + 2000, k.high + 2000, k.low + 2000,
                       k.close + 2000, k.tick_volume, k.volume};
    }
    return c;
  }();
  return w;
}

struct Input {
  const std::vector<core::Candle>* walk;
  core::ParamMap params;
};

// Runs beyond one per strategy, named "<strategy>:<what differs>": a cost
// that could grow with a parameter is measured with the parameter scaled to
// the candles.
constexpr std::string_view kVariants[] = {"rsi_only:pivot_lookback_n_8",
                                          "head_and_shoulders:lookback_n_swing_0",
                                          "head_and_shoulders:lookback_n_swing_n_4",
                                          "wedge_triangle:lookback_n_swing_0",
                                          "wedge_triangle:lookback_n_swing_n_4"};

std::string strategy_of(const std::string& run) { return run.substr(0, run.find(':')); }

Input input(const std::string& name, std::size_t n) {
  if (name == "round_engulf_m5" || name == "bos_orderblock_m5") return {&gold_walk(), {{"h1_ema_period", 20}}};
  // The walk's last candle is at 06:19 UTC, before the session.
  if (name == "scalping") return {&walk(), {{"session_gate", 0}}};
  if (name == "rsi_only:pivot_lookback_n_8") return {&walk(), {{"pivot_lookback", static_cast<double>(n / 8)}}};
  // Swing points over the whole list: every candle a swing, or windows a quarter of the list wide.
  if (name.ends_with(":lookback_n_swing_0")) return {&walk(), {{"lookback", static_cast<double>(n)}, {"swing_size", 0}}};
  if (name.ends_with(":lookback_n_swing_n_4")) {
    return {&walk(), {{"lookback", static_cast<double>(n)}, {"swing_size", static_cast<double>(n / 4)}}};
  }
  return {&walk(), {}};
}

const qz::engine::StrategyRegistry& registry() {
  static const auto r = [] {
    auto built = qz::engine::StrategyRegistry::create();
    // The transformer trains inside its first call; it is timed in steady
    // state, built once by a 1,000-candle call (the oldest of the newest
    // small window).
    if (auto kind = core::StrategyType::parse("transformer"); kind && built.contains("transformer")) {
      const std::span<const core::Candle> first = window(walk(), kSmall, 0).first(1'000);
      built.analyze(*kind, first, {});
    }
    return built;
  }();
  return r;
}

// A strategy without a kind ("zigzag") cannot be reached by kind; it is run
// with its own defaults, as the registry would.
const core::Strategy* kindless(std::string_view name) {
  static const auto objects = qz::engine::default_strategies();
  for (const auto& s : objects) {
    if (s->name() == name) return s.get();
  }
  return nullptr;
}

std::string label(const std::string& name, std::size_t n) { return "strategy/" + name + "/" + std::to_string(n); }

// Google Benchmark appends its options to the name ("/min_time:0.200").
double time_of(const std::map<std::string, double>& times, const std::string& label) {
  for (const auto& [name, t] : times) {
    if (name == label || name.starts_with(label + "/")) return t;
  }
  return 0.0;
}

}  // namespace

int main(int argc, char** argv) {
  kavrix_bench::initialize(argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  std::vector<std::string> names = registry().names();
  std::sort(names.begin(), names.end());
  for (std::string_view variant : kVariants) {
    if (registry().contains(strategy_of(std::string(variant)))) names.emplace_back(variant);
  }
  for (const auto& name : names) {
    for (std::size_t n : {kSmall, kLarge}) {
      const Input in = input(name, n);
      const std::string strategy = strategy_of(name);
      const auto kind = core::StrategyType::parse(strategy);
      benchmark::RegisterBenchmark(label(name, n).c_str(), [kind, strategy, in, n](benchmark::State& state) {
        const core::Strategy* direct = kind ? nullptr : kindless(strategy);
        const core::ParamMap params = direct ? direct->default_params() : core::ParamMap{};
        std::size_t next = 0;
        for (auto _ : state) {
          const std::span<const core::Candle> bars = window(*in.walk, n, next++ % kWindows);
          core::Signal s = kind ? registry().analyze(*kind, bars, in.params) : direct->analyze(bars, params);
          benchmark::DoNotOptimize(s);
        }
      })->Unit(benchmark::kMicrosecond)->MinTime(0.1);
    }
  }

  kavrix_bench::CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  double worst = 0.0;
  double large_total_us = 0.0;
  std::size_t measured = 0;
  std::printf("\n%-32s %14s %14s %8s\n", "strategy", "5,000 (us)", "50,000 (us)", "growth");
  for (const auto& name : names) {
    const double small = time_of(reporter.times, label(name, kSmall));
    const double large = time_of(reporter.times, label(name, kLarge));
    if (small <= 0.0 || large <= 0.0) continue;
    const double growth = large / small;
    worst = std::max(worst, growth);
    large_total_us += large;
    ++measured;
    std::printf("%-32s %14.3f %14.3f %8.2f\n", name.c_str(), small, large, growth);
  }
  if (measured == 0 || worst <= 0.0) {
    std::printf("strategy_bench ratio nan\n");
    return 1;
  }
  const double rate = static_cast<double>(measured * kLarge) / (large_total_us * 1e-6);
  std::printf("sweep of %zu strategies on 50,000 candles: %.3g candle-strategy evaluations per second\n", measured,
              rate);
  std::printf("strategy_bench ratio %.3f\n", 10.0 / worst);
  return 0;
}

// Writes 100,000 candles' worth of JSON with our writer and with nlohmann's dump().
#include "bench_ratio.hpp"

#include "qz_core/json.hpp"

#include <random>

namespace {

const nlohmann::json& candles() {
  static const nlohmann::json data = [] {
    std::mt19937_64 rng(42);
    std::normal_distribution<double> step(0.0, 0.0004);
    nlohmann::json arr = nlohmann::json::array();
    double price = 1.0850;
    std::int64_t t = 1'700'000'000;
    for (int i = 0; i < 100'000; ++i) {
      double open = price;
      double close = open + step(rng);
      double high = std::max(open, close) + std::abs(step(rng));
      double low = std::min(open, close) - std::abs(step(rng));
      arr.push_back({{"time", t}, {"open", open}, {"high", high}, {"low", low}, {"close", close},
                     {"tick_volume", static_cast<double>(100 + rng() % 900)}, {"volume", 0.0}});
      price = close;
      t += 60;
    }
    return arr;
  }();
  return data;
}

void BM_ours(benchmark::State& state) {
  const auto& data = candles();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = qz::core::json::to_string(data);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_ours)->Unit(benchmark::kMillisecond);

void BM_nlohmann_dump(benchmark::State& state) {
  const auto& data = candles();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = data.dump();
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_nlohmann_dump)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // On glibc's own thresholds, as this comparison has always run. Under the
  // application's, nlohmann's growing string stops faulting its pages in,
  // while our 47 MB upper bound for this 15 MB document is still mapped
  // fresh each call (the README gives both figures); a document the
  // application writes is far below the 16 MB mapping threshold.
  return kavrix_bench::run_with_ratio(argc, argv, "json_bench", "BM_ours", "BM_nlohmann_dump", {},
                                      kavrix_bench::Heap::GlibcDefaults);
}

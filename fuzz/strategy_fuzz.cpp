// One strategy of the registry, picked by the input, on a parameter map and a
// candle series the input chooses: NaN, infinities, zero and negative
// numbers, huge values, equal and backward times. A signal may be a hold or
// invalid, but a trade it gives never carries a stop loss or take profit that
// is not finite.
//
// Most series are short (under 200 candles), so an execution stays cheap and
// every strategy is reached often; one input in sixteen asks for a long one.
// FUZZ_STRATEGIES narrows the pick to a comma-separated list of names, each
// may end in '*' for a prefix ("qel-*,canonical_*"). At exit the target
// prints how many executions each strategy got ("strategy runs: NAME N").

#include "qz_engine/registry.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace core = qz::core;

namespace {

struct Entry {
  std::string name;
  core::Strategy* strategy;
  std::vector<std::string> keys;  // its defaults' keys, sorted
  std::size_t runs = 0;
};

// Whether a FUZZ_STRATEGIES list (empty: everything) selects this name.
bool selected(std::string_view list, std::string_view name) {
  if (list.empty()) return true;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (item.ends_with('*') ? name.starts_with(item.substr(0, item.size() - 1)) : name == item) return true;
  }
  return false;
}

// The registry's objects, in a fixed order (the registry itself keeps none).
struct Strategies {
  std::vector<std::unique_ptr<core::Strategy>> owned = qz::engine::default_strategies();
  std::vector<Entry> entries;
  Strategies() {
    const char* env = std::getenv("FUZZ_STRATEGIES");
    const std::string_view list = env ? env : "";
    for (auto& s : owned) {
      if (!selected(list, s->name())) continue;
      std::vector<std::string> keys;
      for (const auto& [key, value] : s->default_params()) keys.push_back(key);
      std::sort(keys.begin(), keys.end());
      entries.push_back({std::string(s->name()), s.get(), std::move(keys)});
    }
    if (entries.empty()) {
      std::fprintf(stderr, "FUZZ_STRATEGIES=%s selects no registered strategy\n", env);
      std::exit(2);
    }
    std::atexit(report);
  }
  static void report();
};

// Never destroyed: the report at exit still reads it.
Strategies& strategies() {
  static Strategies* s = new Strategies;
  return *s;
}

void Strategies::report() {
  for (const Entry& e : strategies().entries) std::fprintf(stderr, "strategy runs: %s %zu\n", e.name.c_str(), e.runs);
}

double pick_number(FuzzedDataProvider& in) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  static const double specials[] = {std::numeric_limits<double>::quiet_NaN(), inf, -inf, 0.0, -0.0, -1.0, 1.0, 2.0,
                                    0.5, 1e300, -1e300, 1e30, 1e-300, 3.0, 5.0, 14.0, 20.0, 50.0, 200.0, 1000.0};
  switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: return specials[in.ConsumeIntegralInRange<std::size_t>(0, std::size(specials) - 1)];
    case 1: return in.ConsumeIntegralInRange<int>(-10, 300);
    default: return in.ConsumeFloatingPoint<double>();
  }
}

std::vector<core::Candle> make_candles(FuzzedDataProvider& in) {
  const bool long_series = in.ConsumeIntegralInRange<int>(0, 15) == 15;
  const std::size_t n = long_series ? in.ConsumeIntegralInRange<std::size_t>(200, 1200)
                                    : in.ConsumeIntegralInRange<std::size_t>(0, 199);
  double price = in.ConsumeBool() ? pick_number(in) : 2000.0;
  const double scale = in.ConsumeBool() ? std::abs(pick_number(in)) : 1.0;
  std::int64_t t = 1'700'000'000;
  std::vector<core::Candle> candles;
  candles.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // One byte a candle once the input runs dry keeps a long series cheap.
    const std::uint8_t b = in.remaining_bytes() ? in.ConsumeIntegral<std::uint8_t>() : static_cast<std::uint8_t>(i * 37);
    double open = price;
    double close = price + (static_cast<int>(b % 64) - 32) * scale * 0.01;
    double high = std::max(open, close) + (b >> 6) * scale * 0.01;
    double low = std::min(open, close) - ((b >> 3) & 3) * scale * 0.01;
    if (b == 0xFF && in.remaining_bytes()) {
      // An odd candle: any of its prices whatever the input says.
      open = pick_number(in);
      high = pick_number(in);
      low = pick_number(in);
      close = pick_number(in);
    }
    std::optional<double> tick_volume;
    std::optional<double> volume;
    if (b & 1) tick_volume = 100.0 + (b % 50);
    if (b == 0xFE && in.remaining_bytes()) volume = pick_number(in);
    // Mostly a minute apart; sometimes the same second or going backwards.
    t += (b % 29 == 0) ? 0 : (b % 31 == 0 ? -600 : 60);
    candles.push_back(core::Candle{std::chrono::sys_seconds(std::chrono::seconds(t)), open, high, low, close,
                                   tick_volume, volume});
    price = close;
  }
  return candles;
}

bool finite_or_absent(const std::optional<double>& v) { return !v || std::isfinite(*v); }

}  // namespace

// Builds the selection before the first input, so a bad FUZZ_STRATEGIES ends the run at once.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  strategies();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& entries = strategies().entries;
  FuzzedDataProvider in(data, size);
  Entry& entry = entries[in.ConsumeIntegralInRange<std::size_t>(0, entries.size() - 1)];
  ++entry.runs;

  // The registry's merge: defaults first, then the chosen overrides.
  core::ParamMap params = entry.strategy->default_params();
  const int overrides = in.ConsumeIntegralInRange<int>(0, 8);
  for (int k = 0; k < overrides && !entry.keys.empty(); ++k) {
    const std::string& key = entry.keys[in.ConsumeIntegralInRange<std::size_t>(0, entry.keys.size() - 1)];
    params[key] = pick_number(in);
  }
  if (in.ConsumeBool()) params.erase(entry.keys.empty() ? std::string() : entry.keys.front());

  const std::vector<core::Candle> candles = make_candles(in);
  const core::Signal signal = entry.strategy->analyze(candles, params);
  if (signal.valid && signal.signal) {
    const core::TradeSignal& trade = *signal.signal;
    if (!finite_or_absent(trade.stop_loss) || !finite_or_absent(trade.take_profit)) __builtin_trap();
  }
  return 0;
}

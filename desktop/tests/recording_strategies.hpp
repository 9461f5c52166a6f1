/*
 * Builds a strategy registry whose entries return preset signals and log each analyze call instead
 * of computing anything. A test passes a map of names and signals to RecordingRegistry, hands its
 * registry to the code under test, then reads the calls back by name. The registry takes ownership
 * of the strategies while by_name keeps plain pointers to them, so those pointers must not outlive
 * it. Helper functions build the signals and candles to feed in.
 */
#pragma once

// A strategy registry of stand-ins: each named strategy answers one fixed
// signal and records what every call gave it, so a test sees which
// strategies a command ran, on how many candles and with which map.

#include "qz_core/strategy.hpp"
#include "qz_core/time.hpp"
#include "qz_engine/registry.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kavrix::desktop::testing {

// Both times stay empty when the call got no candles.
struct RecordedCall {
  std::size_t candles = 0;
  std::optional<std::chrono::sys_seconds> first_time, last_time;
  std::map<std::string, double> params;
};

class RecordingStrategy final : public qz::core::Strategy {
public:
  RecordingStrategy(std::string name, qz::core::Signal answer) : name_(std::move(name)), answer_(std::move(answer)) {}

  std::string_view name() const override { return name_; }
  qz::core::Signal analyze(std::span<const qz::core::Candle> candles, const qz::core::ParamMap& params) const override {
    // analyze is const yet records, hence the mutable members; the lock covers the log and the
    // answer, which answer() may replace from another thread.
    std::lock_guard lock(mutex_);
    RecordedCall call{candles.size(), std::nullopt, std::nullopt, {params.begin(), params.end()}};
    if (!candles.empty()) {
      call.first_time = candles.front().time;
      call.last_time = candles.back().time;
    }
    calls_.push_back(std::move(call));
    return answer_;
  }
  qz::core::ParamMap default_params() const override { return {}; }

  // Affects later calls only; signals already returned are copies.
  void answer(qz::core::Signal s) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(s);
  }
  // Returns a copy, so a test can walk through it while calls are still being added.
  std::vector<RecordedCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

private:
  std::string name_;
  mutable std::mutex mutex_;
  qz::core::Signal answer_;
  mutable std::vector<RecordedCall> calls_;
};

// The registry and a handle on each of its stand-ins by name.
struct RecordingRegistry {
  explicit RecordingRegistry(const std::map<std::string, qz::core::Signal>& answers)
      : registry([&] {
          std::vector<std::unique_ptr<qz::core::Strategy>> list;
          for (const auto& [name, signal] : answers) {
            auto s = std::make_unique<RecordingStrategy>(name, signal);
            // The pointer is taken before the move empties `s`; moving a unique_ptr does not move
            // the strategy itself.
            by_name[name] = s.get();
            list.push_back(std::move(s));
          }
          return qz::engine::StrategyRegistry(std::move(list));
        }()) {}

  // An unknown name throws std::out_of_range rather than adding a null entry.
  RecordingStrategy& operator[](const std::string& name) { return *by_name.at(name); }
  std::size_t calls_of(const std::string& name) { return by_name.at(name)->calls().size(); }

  // Must stay declared before `registry`: members are initialised in this order, and the
  // initialiser of `registry` already writes into this map.
  std::map<std::string, RecordingStrategy*> by_name;
  qz::engine::StrategyRegistry registry;
};

inline qz::core::Signal answer_signal(std::string reason, qz::core::SignalAction action, bool valid,
                                      std::optional<double> stop_loss = std::nullopt,
                                      std::optional<double> take_profit = std::nullopt,
                                      std::optional<nlohmann::json> metadata = std::nullopt) {
  qz::core::TradeSignal t{.action = action, .price = 2000.0, .reason = reason};
  t.stop_loss = stop_loss;
  t.take_profit = take_profit;
  qz::core::Signal s{.signal = t, .valid = valid};
  // `reason` was copied rather than moved above because it is needed here: "x" gives the error "x
  // refused".
  if (!valid) s.error = reason + " refused";
  s.metadata = std::move(metadata);
  return s;
}

// A hold that carries chart data.
inline qz::core::Signal hold_with_chart(std::string reason, bool valid, nlohmann::json chart) {
  return answer_signal(std::move(reason), qz::core::SignalAction::Hold, valid, std::nullopt, std::nullopt,
                       std::move(chart));
}

// One-minute candles from `first` (Unix seconds), each high 2000, low 1990,
// close 1995, with the given count.
inline std::vector<qz::core::Candle> minute_bars(std::int64_t first, std::size_t count) {
  std::vector<qz::core::Candle> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // With `first` 600 and `count` 3 the times are 600, 660 and 720; a count of zero gives an
    // empty vector.
    out.push_back(qz::core::Candle{qz::core::from_unix(first + 60 * static_cast<std::int64_t>(i)), 1995.0, 2000.0,
                                   1990.0, 1995.0, std::nullopt, std::nullopt});
  }
  return out;
}

}  // namespace kavrix::desktop::testing

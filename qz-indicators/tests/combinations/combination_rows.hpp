#pragma once

// Scripted member results for the voting strategies, and a recording spy to
// put where a member stands.

#include "qz_indicators/combinations.hpp"
#include "qz_indicators/toolkit.hpp"

#include <fmt/ranges.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qz::indicators::testing::inline combination_rows {

inline constexpr auto Buy = SignalAction::Buy;
inline constexpr auto Sell = SignalAction::Sell;
inline constexpr auto Hold = SignalAction::Hold;

// A valid member result with a trade part.
inline Signal voted(SignalAction action, std::optional<double> confidence, std::string reason, double price = 0.0) {
  TradeSignal t{.action = action, .price = price, .reason = std::move(reason)};
  t.confidence = confidence;
  return Signal{.signal = std::move(t), .metadata = nlohmann::json::object(), .valid = true};
}

// The invalid result a member gives when it cannot analyse.
inline Signal failed() { return Signal::invalid("member failed"); }

// "key=value" pairs in key order, values in their shortest form.
inline std::string describe_map(const ParamMap& map) {
  const std::map<std::string, double> sorted(map.begin(), map.end());
  std::vector<std::string> parts;
  for (const auto& [key, value] : sorted) parts.push_back(fmt::format("{}={}", key, core::num(value)));
  return fmt::format("{{{}}}", fmt::join(parts, ", "));
}

// Records every call as "member {map}" with the candles it was handed, and
// answers the scripted results in turn (an invalid result once they run out).
struct Spy {
  std::vector<std::string> calls;
  std::vector<std::span<const Candle>> candles;
  std::vector<Signal> answers;

  MemberCall member(std::string_view key) {
    return [this, key = std::string(key)](std::span<const Candle> given, const ParamMap& params) {
      calls.push_back(key + " " + describe_map(params));
      candles.push_back(given);
      return calls.size() <= answers.size() ? answers[calls.size() - 1] : failed();
    };
  }
};

}  // namespace qz::indicators::testing::inline combination_rows

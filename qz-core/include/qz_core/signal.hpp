#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::core {

enum class SignalAction { Buy, Sell, Hold };

// "buy", "sell", "hold".
std::string_view as_str(SignalAction action);

// A trade idea. Successful results are built directly with every member given;
// the builders replace one member and hand the value back, so a strategy can
// write its result as one expression.
struct TradeSignal {
  SignalAction action = SignalAction::Hold;
  double price = 0.0;
  std::string reason{};
  std::optional<double> stop_loss{};
  std::optional<double> take_profit{};
  std::optional<double> confidence{};
  std::optional<double> level{};
  std::optional<std::string> setup{};
  std::optional<std::string> tier{};
  std::optional<std::vector<double>> tp_ladder{};

  TradeSignal with_setup(std::string_view code) const&;
  TradeSignal with_setup(std::string_view code) &&;
  // The tier is one character ('A', 'B', 'C'), kept as its UTF-8 text.
  TradeSignal with_tier(char32_t letter) const&;
  TradeSignal with_tier(char32_t letter) &&;

  // The members in declaration order; absent optionals are left out and
  // non-finite numbers are null. The object is only ever written.
  nlohmann::ordered_json to_json() const;
  std::string to_json_text() const;

  bool operator==(const TradeSignal&) const = default;
};

// The outcome of one analysis. A strategy never fails otherwise: when it
// cannot compute, it returns an invalid signal carrying the reason.
struct Signal {
  std::optional<TradeSignal> signal{};
  std::optional<std::string> error{};
  std::optional<nlohmann::json> metadata{};  // as a rule an object
  bool valid = false;

  static Signal invalid(std::string_view message);

  // Replaces any earlier metadata.
  Signal with_metadata(nlohmann::json value) const&;
  Signal with_metadata(nlohmann::json value) &&;

  bool operator==(const Signal&) const = default;
};

}  // namespace qz::core

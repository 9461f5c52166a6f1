/*
 * Builds trade signals step by step and writes them as JSON. The with_ methods come in pairs, one
 * that copies an lvalue and one that changes a temporary in place, so calls can be chained. Output
 * replaces values that JSON or UTF-8 cannot carry.
 */
#include "qz_core/signal.hpp"

#include "qz_core/json.hpp"
#include "qz_core/text.hpp"

#include <cmath>
#include <utility>

namespace qz::core {
namespace {

// JSON has no NaN or infinity, so these become null.
nlohmann::ordered_json number(double v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}

// Surrogates and values above U+10FFFF become U+FFFD first, because append_utf8 encodes what it
// gets without a check.
std::string utf8(char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  std::string out;
  append_utf8(out, c);
  return out;
}

}  // namespace

std::string_view as_str(SignalAction action) {
  switch (action) {
    case SignalAction::Buy: return "buy";
    case SignalAction::Sell: return "sell";
    case SignalAction::Hold: return "hold";
  }
  // Reached only by a value outside the enumerators.
  return "hold";
}

TradeSignal TradeSignal::with_setup(std::string_view code) const& { return TradeSignal(*this).with_setup(code); }

// Moves the object out as the result, so the source must not be relied on afterwards.
TradeSignal TradeSignal::with_setup(std::string_view code) && {
  setup = std::string(code);
  return std::move(*this);
}

TradeSignal TradeSignal::with_tier(char32_t letter) const& { return TradeSignal(*this).with_tier(letter); }

TradeSignal TradeSignal::with_tier(char32_t letter) && {
  tier = utf8(letter);
  return std::move(*this);
}

nlohmann::ordered_json TradeSignal::to_json() const {
  // ordered_json keeps insertion order, so the order of these assignments is the order of keys in
  // the output.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["action"] = as_str(action);
  j["price"] = number(price);
  j["reason"] = reason;
  // An unset optional leaves its key out, while a set but non-finite one appears as null.
  if (stop_loss) j["stop_loss"] = number(*stop_loss);
  if (take_profit) j["take_profit"] = number(*take_profit);
  if (confidence) j["confidence"] = number(*confidence);
  if (level) j["level"] = number(*level);
  if (setup) j["setup"] = *setup;
  if (tier) j["tier"] = *tier;
  if (tp_ladder) {
    auto ladder = nlohmann::ordered_json::array();
    for (double v : *tp_ladder) ladder.push_back(number(v));
    j["tp_ladder"] = std::move(ladder);
  }
  return j;
}

std::string TradeSignal::to_json_text() const { return json::to_string(to_json()); }

Signal Signal::invalid(std::string_view message) {
  Signal s;
  s.error = std::string(message);
  return s;
}

Signal Signal::with_metadata(nlohmann::json value) const& { return Signal(*this).with_metadata(std::move(value)); }

Signal Signal::with_metadata(nlohmann::json value) && {
  metadata = std::move(value);
  return std::move(*this);
}

}  // namespace qz::core

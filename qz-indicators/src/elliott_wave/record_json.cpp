/*
 * Converts the wave analysis records to JSON. The to_json overloads build on one another, from
 * single pivots through impulses and corrections to fractal legs, while enums are written as the
 * texts that records.cpp defines. The write_ functions store such a value under a key of a
 * caller's object, replacing what was there. Absent optional records become null, so their keys
 * stay visible to readers.
 */
#include "qz_indicators/elliott_wave/record_json.hpp"

#include "qz_indicators/toolkit.hpp"

#include <string>

namespace qz::indicators {

namespace {

// Picks the to_json overload for T, so a record type used here needs one of its own.
template <class T>
nlohmann::json optional_json(const std::optional<T>& value) {
  return value ? to_json(*value) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json to_json(const WavePivot& pivot) {
  return {{"label", label_text(pivot.label)},
          {"price", number(pivot.price)},
          {"index", pivot.index},
          {"is_high", pivot.is_high}};
}

nlohmann::json to_json(std::span<const WavePivot> pivots) {
  // Starting from an explicit array makes an empty span come out as [], where a default JSON value
  // would be null.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& p : pivots) out.push_back(to_json(p));
  return out;
}

nlohmann::json to_json(const ImpulseValidation& impulse) {
  // Wrapping the points in a span selects the overload above, so each pivot has the same shape
  // here as in a plain pivot list.
  return {{"points", to_json(std::span<const WavePivot>(impulse.points))},
          {"direction", direction_text(impulse.direction)},
          {"valid", impulse.valid},
          {"violations", impulse.violations},
          {"score", number(impulse.score)}};
}

nlohmann::json to_json(const CorrectionCount& correction) {
  return {{"pattern", pattern_text(correction.pattern)},
          {"points", to_json(std::span<const WavePivot>(correction.points))},
          {"valid", correction.valid},
          {"confidence", number(correction.confidence)},
          {"a_sub_pivots", correction.a_sub_pivots},
          {"b_sub_pivots", correction.b_sub_pivots}};
}

// The nested impulse and correction are written whole, points included, and each may be null
// independently of the other. The current sub-wave is an enum, so it is turned into text here and
// not through optional_json.
nlohmann::json to_json(const FractalLeg& leg) {
  return {{"parent_leg", leg.parent_leg},
          {"parent_leg_is_motive", leg.parent_leg_is_motive},
          {"start_index", leg.start_index},
          {"end_index", leg.end_index},
          {"sub_impulse", optional_json(leg.sub_impulse)},
          {"sub_correction", optional_json(leg.sub_correction)},
          {"current_sub_wave",
           leg.current_sub_wave ? nlohmann::json(label_text(*leg.current_sub_wave)) : nlohmann::json(nullptr)},
          {"completion_pct", number(leg.completion_pct)}};
}

nlohmann::json to_json(const MarketState& state) {
  // "kind" is present in every state, while "ctx" depends on it.
  nlohmann::json out{{"kind", state_text(state.kind)}};
  switch (state.kind) {
    // Searching gets no "ctx" key at all, not even a null one, so a reader must test for the key.
    case MarketStateKind::Searching: break;
    case MarketStateKind::Correction:
      out["ctx"] = {{"wave_label", label_text(state.wave_label)},
                    {"zone_low", number(state.zone_low)},
                    {"zone_high", number(state.zone_high)}};
      break;
    // Trigger repeats the fields of Correction and adds the sweep target. Fields that a state does
    // not use are left out, so values kept in the struct from another state do not show up.
    case MarketStateKind::Trigger:
      out["ctx"] = {{"wave_label", label_text(state.wave_label)},
                    {"zone_low", number(state.zone_low)},
                    {"zone_high", number(state.zone_high)},
                    {"sweep_target", number(state.sweep_target)}};
      break;
    case MarketStateKind::Trade: out["ctx"] = {{"wave_label", label_text(state.wave_label)}}; break;
    case MarketStateKind::Reset: out["ctx"] = {{"reason", state.reason}}; break;
  }
  return out;
}

void write_label(nlohmann::json& object, std::string_view key, ElliottLabel label) {
  // Indexing a null JSON value turns it into an object, so a fresh value may be passed in. A value
  // of another type, such as an array, makes nlohmann throw.
  object[std::string(key)] = label_text(label);
}

void write_direction(nlohmann::json& object, std::string_view key, WaveDirection direction) {
  object[std::string(key)] = direction_text(direction);
}

void write_pivots(nlohmann::json& object, std::string_view key, std::span<const WavePivot> pivots) {
  object[std::string(key)] = to_json(pivots);
}

// The key is written even without an impulse, and a null then replaces any earlier value under it.
void write_impulse(nlohmann::json& object, std::string_view key, const std::optional<ImpulseValidation>& impulse) {
  object[std::string(key)] = optional_json(impulse);
}

void write_correction(nlohmann::json& object, std::string_view key, const std::optional<CorrectionCount>& correction) {
  object[std::string(key)] = optional_json(correction);
}

void write_fractal_leg(nlohmann::json& object, std::string_view key, const std::optional<FractalLeg>& leg) {
  object[std::string(key)] = optional_json(leg);
}

void write_sub_wave(nlohmann::json& object, std::string_view key, const std::optional<ElliottLabel>& label) {
  // Handled apart from optional_json because the label is written as plain text and not as a
  // record.
  object[std::string(key)] = label ? nlohmann::json(label_text(*label)) : nlohmann::json(nullptr);
}

void write_state(nlohmann::json& object, std::string_view key, const MarketState& state) {
  object[std::string(key)] = to_json(state);
}

}  // namespace qz::indicators

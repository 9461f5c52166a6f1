#pragma once

// The JSON forms of the Elliott records. Objects serialize with sorted keys;
// a number that is not finite is written null, an absent record null.
//
//   WavePivot          {"label", "price", "index", "is_high"}
//   ImpulseValidation  {"points", "direction", "valid", "violations", "score"}
//   CorrectionCount    {"pattern", "points", "valid", "confidence",
//                       "a_sub_pivots", "b_sub_pivots"}
//   FractalLeg         {"parent_leg", "parent_leg_is_motive", "start_index",
//                       "end_index", "sub_impulse", "sub_correction",
//                       "current_sub_wave", "completion_pct"}
//   MarketState        {"kind"} and, except for Searching, "ctx" with the
//                      kind's own fields
//
// The write_* forms add one key to an object; the analysis builds "fractal"
// and "market_state" with them.

#include "qz_indicators/elliott_wave/records.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string_view>

namespace qz::indicators {

nlohmann::json to_json(const WavePivot& pivot);
nlohmann::json to_json(std::span<const WavePivot> pivots);
nlohmann::json to_json(const ImpulseValidation& impulse);
nlohmann::json to_json(const CorrectionCount& correction);
nlohmann::json to_json(const FractalLeg& leg);
nlohmann::json to_json(const MarketState& state);

void write_label(nlohmann::json& object, std::string_view key, ElliottLabel label);
void write_direction(nlohmann::json& object, std::string_view key, WaveDirection direction);
void write_pivots(nlohmann::json& object, std::string_view key, std::span<const WavePivot> pivots);
void write_impulse(nlohmann::json& object, std::string_view key, const std::optional<ImpulseValidation>& impulse);
void write_correction(nlohmann::json& object, std::string_view key, const std::optional<CorrectionCount>& correction);
void write_fractal_leg(nlohmann::json& object, std::string_view key, const std::optional<FractalLeg>& leg);
void write_sub_wave(nlohmann::json& object, std::string_view key, const std::optional<ElliottLabel>& label);
void write_state(nlohmann::json& object, std::string_view key, const MarketState& state);

}  // namespace qz::indicators

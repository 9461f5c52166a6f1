#pragma once

// What the multi-timeframe wave analysis reports: the session, the H1 bias
// and the M5 setup family as texts, and the "multi_tf" object built from the
// H1, M5 and M1 signals. parse_wave_label turns the H1 current-wave text into
// the number a lower timeframe receives as "htf_current_wave".

#include "qz_core/signal.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>

namespace qz::indicators {

enum class SetupKind : std::uint8_t { S1, S2, S3, S5, S6, S7, S8, Other };
enum class HtfBias : std::uint8_t { Bullish, Bearish, AbcCorrection, Unclear };
enum class MtfSession : std::uint8_t { London, NewYork, Asian, OffHours };

// "S1" ... "S8", "Other".
std::string_view setup_kind_text(SetupKind kind);
// "Bullish", "Bearish", "AbcCorrection", "Unclear".
std::string_view bias_text(HtfBias bias);
// "London", "NewYork", "Asian", "OffHours".
std::string_view session_text(MtfSession session);

// {"multi_tf": {...}} with every key present, null where the source is
// missing. setup_id, tier, tp_ladder and tick_volume_delta fall back from M5
// to M1; metadata that is not an object reads as missing.
nlohmann::json assemble_multi_tf_signal(MtfSession session, HtfBias bias, SetupKind setup, const core::Signal& h1,
                                        const core::Signal& m5, const core::Signal& m1);

// "W0" .. "W5", "WA", "WB", "WC" -> 0 .. 8; anything else 9.
double parse_wave_label(std::string_view text);

}  // namespace qz::indicators

/*
 * Gives the wave enums their text forms and reverses a wave direction. Most lookups use the enum's
 * numeric value as a table index, so the tables and the enum declarations must keep the same
 * order. Other code compares some of these texts, so changing one can alter behaviour as well as
 * output.
 */
#include "qz_indicators/elliott_wave/records.hpp"

#include <cstddef>

namespace qz::indicators {

namespace {

// The three label tables run in step: index 7 is "WB", "B" and "(b)". An entry added to one
// belongs in all three.
constexpr std::string_view kLabels[] = {"W0", "W1", "W2", "W3", "W4", "W5", "WA", "WB", "WC", "WX"};
constexpr std::string_view kShortLabels[] = {"0", "1", "2", "3", "4", "5", "A", "B", "C", "X"};
constexpr std::string_view kSubWaveLabels[] = {"(0)", "(i)", "(ii)", "(iii)", "(iv)", "(v)", "(a)", "(b)", "(c)", "(x)"};
constexpr std::string_view kPatterns[] = {"SimpleZigzag",  "Flat",           "IrregularExpanded", "DoubleZigzag",
                                          "TripleZigzag",  "LeadingDiagonal", "EndingDiagonal",   "Unknown"};
constexpr std::string_view kStates[] = {"Searching", "Correction", "Trigger", "Trade", "Reset"};

std::size_t code(auto value) { return static_cast<std::size_t>(value); }

}  // namespace

std::string_view label_text(ElliottLabel label) { return kLabels[code(label)]; }
std::string_view short_label(ElliottLabel label) { return kShortLabels[code(label)]; }
std::string_view sub_wave_label(ElliottLabel label) { return kSubWaveLabels[code(label)]; }
std::string_view pattern_text(CorrectivePattern pattern) { return kPatterns[code(pattern)]; }
std::string_view state_text(MarketStateKind kind) { return kStates[code(kind)]; }

std::string_view direction_text(WaveDirection direction) {
  return direction == WaveDirection::Bullish ? "Bullish" : "Bearish";
}

// Hold leaves the switch and shares the final return, so a value outside the enumerators also
// reads as "Hold".
std::string_view action_text(core::SignalAction action) {
  switch (action) {
    case core::SignalAction::Buy: return "Buy";
    case core::SignalAction::Sell: return "Sell";
    case core::SignalAction::Hold: break;
  }
  return "Hold";
}

WaveDirection opposite(WaveDirection direction) {
  return direction == WaveDirection::Bullish ? WaveDirection::Bearish : WaveDirection::Bullish;
}

}  // namespace qz::indicators

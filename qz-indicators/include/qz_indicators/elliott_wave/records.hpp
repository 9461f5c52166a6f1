#pragma once

// The records of an Elliott count, in memory, and the texts they are shown
// with in reasons and metadata. Their JSON forms are in record_json.hpp.

#include "qz_core/signal.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::indicators {

enum class ElliottLabel : std::uint8_t { W0, W1, W2, W3, W4, W5, WA, WB, WC, WX };

enum class WaveDirection : std::uint8_t { Bullish, Bearish };

// A labelled swing point of a count.
struct WavePivot {
  double price = 0.0;
  std::uint64_t index = 0;  // bar index into the analysed candles
  ElliottLabel label = ElliottLabel::W0;
  bool is_high = false;
  bool operator==(const WavePivot&) const = default;
};

// An impulse count W0 .. W5 with its checks. Always six points, so every
// reader of W0 .. W5 finds them.
struct ImpulseValidation {
  std::array<WavePivot, 6> points{};
  std::vector<std::string> violations{};
  double score = 0.0;
  WaveDirection direction = WaveDirection::Bullish;
  bool valid = false;
  bool operator==(const ImpulseValidation&) const = default;
};

// One rung of a Fibonacci ladder; ratio as a fraction (0.618 for 61.8 %).
struct WaveFibLevel {
  std::string label;
  double price = 0.0;
  double ratio = 0.0;
  bool operator==(const WaveFibLevel&) const = default;
};

// The shapes of a correction. The classifier never produces the two
// diagonals; they exist for the written form.
enum class CorrectivePattern : std::uint8_t {
  SimpleZigzag,
  Flat,
  IrregularExpanded,
  DoubleZigzag,
  TripleZigzag,
  LeadingDiagonal,
  EndingDiagonal,
  Unknown,
};

// A corrective count: WA first, as far as known.
struct CorrectionCount {
  std::vector<WavePivot> points{};
  double confidence = 0.0;
  bool valid = false;
  CorrectivePattern pattern = CorrectivePattern::Unknown;
  std::uint8_t a_sub_pivots = 0;  // swing points inside the A leg, at most 255
  std::uint8_t b_sub_pivots = 0;  // and inside the B leg
  bool operator==(const CorrectionCount&) const = default;
};

// The sub-wave analysis of one leg of a parent count.
struct FractalLeg {
  std::string parent_leg{};
  bool parent_leg_is_motive = false;
  std::uint64_t start_index = 0;
  std::uint64_t end_index = 0;
  std::optional<ImpulseValidation> sub_impulse{};
  std::optional<CorrectionCount> sub_correction{};
  std::optional<ElliottLabel> current_sub_wave{};
  double completion_pct = 0.0;
  bool operator==(const FractalLeg&) const = default;
};

// What the impulse counter found. The default is the "nothing counted" form.
struct WaveCount {
  std::optional<ImpulseValidation> impulse{};
  std::optional<CorrectionCount> correction{};
  double completion_pct = 0.0;  // a fraction from 0 to 1
  WaveDirection trend = WaveDirection::Bullish;
  bool is_diagonal = false;
  bool short_term_only = false;
  ElliottLabel current_wave = ElliottLabel::W0;
  bool operator==(const WaveCount&) const = default;
};

// The sub-wave analysis of a count: its parent count, the zigzag threshold
// the legs were counted with, one entry per leg of the parent (W0 -> W1
// first; absent where a leg was too short to count) and the legs still
// forming after the parent's last point.
struct FractalAnalysis {
  WaveCount parent{};
  double child_threshold = 0.0;
  std::vector<std::optional<FractalLeg>> legs{};
  std::optional<FractalLeg> trailing{};
  std::optional<FractalLeg> sub_trailing{};
  bool operator==(const FractalAnalysis&) const = default;
};

// The state of the analysis's state machine. Which fields belong to a kind:
// Correction the wave label and zone, Trigger those and the sweep target,
// Trade the wave label, Reset the reason, Searching none.
enum class MarketStateKind : std::uint8_t { Searching, Correction, Trigger, Trade, Reset };

struct MarketState {
  MarketStateKind kind = MarketStateKind::Searching;
  ElliottLabel wave_label = ElliottLabel::W0;
  double zone_low = 0.0;
  double zone_high = 0.0;
  double sweep_target = 0.0;
  std::string reason{};
  bool operator==(const MarketState&) const = default;
};

// "W0" ... "WX".
std::string_view label_text(ElliottLabel label);
// "0" ... "5", "A", "B", "C", "X".
std::string_view short_label(ElliottLabel label);
// "(0)", "(i)" ... "(v)", "(a)", "(b)", "(c)", "(x)".
std::string_view sub_wave_label(ElliottLabel label);
// "Bullish" or "Bearish".
std::string_view direction_text(WaveDirection direction);
// The variant name, "SimpleZigzag" ... "Unknown".
std::string_view pattern_text(CorrectivePattern pattern);
// "Searching", "Correction", "Trigger", "Trade", "Reset".
std::string_view state_text(MarketStateKind kind);
// "Buy", "Sell", "Hold": how reasons print an action.
std::string_view action_text(core::SignalAction action);

WaveDirection opposite(WaveDirection direction);

}  // namespace qz::indicators

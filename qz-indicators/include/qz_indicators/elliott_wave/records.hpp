#pragma once

// The records of an Elliott count, in memory.

#include <array>
#include <cstdint>
#include <string>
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

}  // namespace qz::indicators

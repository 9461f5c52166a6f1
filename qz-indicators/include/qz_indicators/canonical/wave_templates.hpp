#pragma once

// What the two canonical wave state machines share: the fixed wave
// templates (end of wave 2, 3, 4 or 5 of an impulse, end of wave B or C of a
// correction), tested against the newest three to six of the twelve swing
// points a zigzag keeps, and the swing points of both zigzags, on prices
// (canonical_ewrsi/wave_state.hpp) and on the RSI line
// (canonical_rsi_wave/rsi_wave_state.hpp).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qz::indicators {

enum class WaveSetupEvent : std::uint8_t {
  EndOfSubW2,
  EndOfSubW3Fade,
  EndOfSubW4,
  EndOfSubW5Reversal,
  EndOfSubWB,
  EndOfSubWCReversal,
};

// The variant name, "EndOfSubW2" ...
std::string_view debug_text(WaveSetupEvent setup);
// "W2", "W3F", "W4", "W5R", "WB", "WCR".
std::string_view short_code(WaveSetupEvent setup);

// One result of a bar. Without a setup a swing point was confirmed and no
// template matched; then points holds only that new pivot.
template <class Pivot>
struct BasicWaveStateEvent {
  std::optional<WaveSetupEvent> setup{};
  // The first leg of the pattern falls (its first point is a swing high).
  bool falling = false;
  double ratio = 0.0;
  std::vector<Pivot> points{};  // oldest first
  bool operator==(const BasicWaveStateEvent&) const = default;
};

// The newest confirmed swing points, oldest first; a thirteenth push drops
// the oldest. Fixed storage: feeding a bar never allocates here.
template <class Pivot>
class PivotRing {
public:
  static constexpr std::size_t kCapacity = 12;

  void push(const Pivot& p) {
    slots_[(head_ + size_) % kCapacity] = p;
    if (size_ < kCapacity) {
      ++size_;
    } else {
      head_ = (head_ + 1) % kCapacity;
    }
  }
  std::size_t size() const { return size_; }
  // Position j of the held pivots, 0 the oldest.
  const Pivot& operator[](std::size_t j) const { return slots_[(head_ + j) % kCapacity]; }
  // The newest n in time order, or nothing when fewer are held.
  std::optional<std::vector<Pivot>> last(std::size_t n) const {
    if (n > size_) return std::nullopt;
    std::vector<Pivot> out;
    out.reserve(n);
    for (std::size_t j = size_ - n; j < size_; ++j) out.push_back((*this)[j]);
    return out;
  }
  std::vector<Pivot> all() const { return *last(size_); }

private:
  std::array<Pivot, kCapacity> slots_{};
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

// A confirmed swing point on prices: the bar's high for a swing high, its
// low for a swing low.
struct CanonicalPivot {
  std::uint64_t index = 0;
  double price = 0.0;
  bool is_low = false;
  bool operator==(const CanonicalPivot&) const = default;
};

// A confirmed swing of the RSI line, with the close of its bar.
struct RsiWavePivot {
  std::uint64_t index = 0;
  double rsi = 0.0;
  double price = 0.0;
  bool is_low = false;
  bool operator==(const RsiWavePivot&) const = default;
};

// The templates after a push, in their fixed order: at most one impulse
// event (W5 reversal, else W4, else W3 fade, else W2), then the C reversal,
// then the B; the single plain event when none matched.
template <class Pivot>
std::vector<BasicWaveStateEvent<Pivot>> match_wave_templates(const PivotRing<Pivot>& pivots);

}  // namespace qz::indicators

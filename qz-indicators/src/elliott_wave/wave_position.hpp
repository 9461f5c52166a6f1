#pragma once

// What the wave-position setups share: the inputs of one call and the few
// readings every setup makes of them.

#include "qz_indicators/elliott_wave/track_correction.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qz::indicators::wave_position {

struct Setup {
  const WaveCount& count;
  const ImpulseValidation& impulse;
  std::span<const core::Candle> candles;
  std::size_t n = 0;
  double price = 0.0;
  const WaveRsiContext& rsi;
  const FibBufferContext& buffers;
  const CorrectionSettings& settings;
  const DeltaSeries& delta;

  bool bull() const { return impulse.direction == WaveDirection::Bullish; }
  double w(std::size_t k) const { return impulse.points[k].price; }
  std::uint64_t bar(std::size_t k) const { return impulse.points[k].index; }
  std::string_view direction() const { return direction_text(impulse.direction); }

  bool has_series() const { return rsi.rsi.has_value(); }
  std::optional<double> rsi_at(std::uint64_t index) const;
  std::optional<double> rsi_now() const;

  double pocket_tol() const;
  double confluence_tol() const;

  std::optional<std::string> trigger(bool bearish) const;
  DeltaVerdict delta_now(bool bearish) const;

  // A hold priced at the close; setup code only where a gate names one.
  core::TradeSignal hold(double confidence, std::string reason, std::optional<std::string_view> code = {}) const;
};

// An RSI band as given for a rising impulse, mirrored to (100 - high,
// 100 - low) for a falling one; the bounds belong to it.
struct RsiBand {
  double lo = 0.0;
  double hi = 0.0;
  bool outside(double r) const { return r < lo || r > hi; }
  double mid() const { return (lo + hi) / 2.0; }
};

RsiBand rsi_band(bool bull, double low, double high);

// The price one risk distance beyond the entry, the trade's way.
double one_r(bool sell, double price, double stop);

// Whether some level with a ratio in [lo, hi] lies within tol of the price.
bool level_near(const std::vector<WaveFibLevel>& levels, double lo, double hi, double price, double tol);

// The price of the ladder's level within `within` of the ratio.
std::optional<double> level_at(const std::vector<WaveFibLevel>& levels, double ratio, double within);

struct Entry {
  bool sell = false;
  std::string reason;
  double stop = 0.0;
  double take_profit = 0.0;
  double confidence = 0.0;
  std::string_view setup;
  char tier = 'C';
  std::array<double, 3> ladder{};
};

// The entry priced at the close. A stop or target that came out non-finite
// is left absent, and so is a ladder with such a price.
core::TradeSignal enter(const Setup& s, Entry entry);

char tier_of(int confirmations);  // 3 or more "A", 2 "B", else "C"

std::optional<core::TradeSignal> s1(const Setup& s);
std::optional<core::TradeSignal> s2(const Setup& s);
std::optional<core::TradeSignal> s3(const Setup& s);
std::optional<core::TradeSignal> s5(const Setup& s);
std::optional<core::TradeSignal> s6(const Setup& s);

}  // namespace qz::indicators::wave_position

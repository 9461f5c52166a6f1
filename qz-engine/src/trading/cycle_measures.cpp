/*
 * Holds the regime measures and Hurst factor of one candle series, so that a cycle computes them
 * once. begin() takes the bars and drops both results if any bit differs; regime() and
 * hurst_factor() then fill them on first use. Callers must pass the very bars begin() returned,
 * since any other span is computed afresh and not kept.
 */
#include "qz_engine/trading/cycle_measures.hpp"

#include <bit>
#include <cstdint>

namespace qz::engine {

namespace {

// Bit comparison lets a NaN match the same NaN; with == one NaN field would make unchanged candles
// look new every time.
bool same(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

bool same(const std::optional<double>& a, const std::optional<double>& b) {
  return a.has_value() == b.has_value() && (!a || same(*a, *b));
}

bool same(const core::Candle& a, const core::Candle& b) {
  return a.time == b.time && same(a.open, b.open) && same(a.high, b.high) && same(a.low, b.low) &&
         same(a.close, b.close) && same(a.tick_volume, b.tick_volume) && same(a.volume, b.volume);
}

core::Signal hurst_analysis(const StrategyRegistry& registry, std::span<const core::Candle> candles) {
  return registry.analyze(
      core::StrategyType::HurstExponent, candles,
      {{"window", 100.0}, {"trend_threshold", 0.55}, {"random_lower", 0.45}, {"random_upper", 0.55}});
}

}  // namespace

// Missing metadata is neutral at 1.0, whereas metadata without one of the two known regime strings
// lowers the score to 0.85.
double hurst_factor(const std::optional<nlohmann::json>& metadata) {
  if (!metadata) return 1.0;
  if (metadata->is_object()) {
    auto it = metadata->find("regime");
    if (it != metadata->end() && it->is_string()) {
      const auto& text = it->get_ref<const std::string&>();
      if (text == "trending") return 1.15;
      if (text == "mean_reverting") return 1.1;
    }
  }
  return 0.85;
}

bool same_bits(std::span<const core::Candle> a, std::span<const core::Candle> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same(a[i], b[i])) return false;
  }
  return true;
}

const std::vector<core::Candle>& CycleMeasures::begin(std::vector<core::Candle> candles) {
  if (!same_bits(candles, candles_)) {
    candles_ = std::move(candles);
    regime_.reset();
    hurst_factor_.reset();
  }
  return candles_;
}

// Compares address and length, not content, which is cheap but makes an equal copy of the bars
// miss the kept results.
bool CycleMeasures::held(std::span<const core::Candle> candles) const {
  return candles.data() == candles_.data() && candles.size() == candles_.size();
}

RegimeMeasures CycleMeasures::regime(std::span<const core::Candle> candles) {
  if (!held(candles)) return regime_measures(candles);
  if (!regime_) regime_ = regime_measures(candles);
  return *regime_;
}

double CycleMeasures::hurst_factor(const StrategyRegistry& registry, std::span<const core::Candle> candles) {
  if (!held(candles)) return engine::hurst_factor(hurst_analysis(registry, candles).metadata);
  if (!hurst_factor_) hurst_factor_ = engine::hurst_factor(hurst_analysis(registry, candles).metadata);
  return *hurst_factor_;
}

}  // namespace qz::engine

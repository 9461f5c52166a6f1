// The transformer as the registry holds it: one shared object, registered
// last, with the registry's model shape and training settings.
#include "qz_engine/registry.hpp"

#include "qz_core/strategy_type.hpp"
#include "qz_core/time.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace qz::core;
using qz::engine::default_strategies;
using qz::engine::registration_table;
using qz::engine::StrategyRegistry;

namespace {

// A sine of about 21 bars per cycle on a slight upward drift, with no randomness, so repeated
// calls see identical candles. The fixed offsets keep low < open < close < high on each bar.
std::vector<Candle> wave(std::size_t n) {
  std::vector<Candle> out;
  for (std::size_t i = 0; i < n; ++i) {
    const double c = 1.1 + 0.002 * std::sin(0.3 * static_cast<double>(i)) + 0.00001 * static_cast<double>(i);
    out.push_back(Candle{from_unix(1'741'093'200 + 60 * static_cast<std::int64_t>(i)), c - 0.0002, c + 0.0005,
                         c - 0.0006, c, 100.0 + static_cast<double>(i % 7), std::nullopt});
  }
  return out;
}

std::string text_of(const Signal& s) { return s.valid ? "valid" : s.error.value_or("?"); }

// The order of the calls matters: the two short inputs are refused without leaving a model behind,
// the 100-candle call trains it, and the later calls meet that trained model even though the
// registry is const.
TEST(TransformerRegistration, LastAndShared) {
  const auto rows = registration_table();
  ASSERT_TRUE(rows.back().make);
  EXPECT_EQ(rows.back().key, "transformer");
  const auto strategies = default_strategies();
  EXPECT_EQ(strategies.back()->name(), "transformer");

  const StrategyRegistry registry = StrategyRegistry::create();
  ASSERT_TRUE(registry.contains("transformer"));
  // Exactly the minimum for window 60, so the 99-candle prefix below is one short.
  const auto candles = wave(100);
  const std::span<const Candle> all(candles);
  // The registry's defaults put "window" 60 in force.
  EXPECT_EQ(text_of(registry.analyze(StrategyType::Transformer, all.first(34), {})),
            "not enough candle data for transformer");
  EXPECT_EQ(text_of(registry.analyze(StrategyType::Transformer, all.first(99), {})),
            "transformer: too few candles to train (need 100 for window 60, got 99)");
  const Signal built = registry.analyze(StrategyType::Transformer, candles, {});
  ASSERT_TRUE(built.valid) << text_of(built);
  EXPECT_EQ(built.metadata->at("seq_len"), 60);
  // Training takes the first 80 of the 100 candles, which is why a call ending at candle 80 is
  // refused next; untrained, 80 would have been enough for window 30.
  EXPECT_EQ(built.metadata->at("trained_on_candles"), 80);
  // One model for every caller.
  EXPECT_EQ(text_of(registry.analyze(StrategyType::Transformer, all.first(80), {{"window", 30}})),
            "transformer: bar inside training window");
  EXPECT_EQ(registry.analyze(StrategyType::Transformer, candles, {}), built);
}

// Called directly with an empty map, the strategy gets no registry defaults and uses its own
// window of 30, which needs 63 candles; 62 is one short.
TEST(TransformerRegistration, ConfiguredSequenceLengthIsThirty) {
  const auto strategies = default_strategies();
  const auto& transformer = *strategies.back();
  const auto candles = wave(62);
  EXPECT_EQ(text_of(transformer.analyze(candles, {})),
            "transformer: too few candles to train (need 63 for window 30, got 62)");
}

}  // namespace

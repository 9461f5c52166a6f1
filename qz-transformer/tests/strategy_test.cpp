/*
 * Drives TransformerStrategy from refusal through its first build to later predictions from the
 * model it keeps. The first call to analyze with enough candles trains on the oldest four fifths
 * and predicts from the newest rows; later calls reuse that model and change only the window fed
 * to it. Most tests flatten a Signal to one string with describe, so a single comparison covers
 * validity, action, confidence, reason and metadata. Fixed seeds make whole builds comparable bit
 * for bit.
 */
#include "qz_transformer/strategy.hpp"

#include "candles.hpp"

#include <gtest/gtest.h>

#include "qz_core/num_format.hpp"

#include <fmt/format.h>

#include <latch>
#include <limits>
#include <thread>

using namespace qz::transformer;
using qz::core::ParamMap;
using qz::core::Signal;
using qz::transformer::testing::random_walk;

namespace {

// The registry's settings, with fewer epochs so that a build under the
// sanitizers stays quick (the epochs change no rule tested here).
TrainingConfig quick_training() {
  TrainingConfig t;
  t.epochs = 1;
  return t;
}

TransformerStrategy strategy(std::uint64_t seed = 17, TransformerStrategy::TrainingHook hook = {}) {
  // The hook runs inside the training call, which lets a test hold the build at that point.
  return TransformerStrategy(TransformerConfig{}, quick_training(), RandomSource(seed), std::move(hook));
}

std::string describe(const Signal& s) {
  // A refusal must carry neither signal nor metadata. The suffix makes any leftover break the
  // exact comparisons below.
  if (!s.valid) return "invalid: " + s.error.value_or("?") + (s.signal || s.metadata ? " (with extras)" : "");
  // A missing confidence prints as -1 and so stays distinct from a NaN one. The price is not
  // printed and needs its own check.
  return fmt::format("{} conf={} | {} | {}", qz::core::as_str(s.signal->action), qz::core::num(s.signal->confidence.value_or(-1)),
                     s.signal->reason, s.metadata->dump());
}

// Reads the metadata unchecked, so call it on a valid signal only.
std::size_t trained_on(const Signal& s) { return s.metadata->at("trained_on_candles").get<std::size_t>(); }

TEST(TransformerStrategy, Defaults) {
  const auto s = strategy();
  EXPECT_EQ(s.name(), "transformer");
  // These defaults are not filled in when a call leaves the window out: an unbuilt strategy then
  // uses seq_len 30, as the row with empty parameters below shows.
  EXPECT_EQ(s.default_params(), (ParamMap{{"window", 60.0}, {"tolerance", 0.0}}));
}

TEST(TransformerStrategy, RefusalsBeforeTheBuildKeepItUnbuilt) {
  const auto s = strategy();
  const auto candles = random_walk(200);
  const std::span<const qz::core::Candle> all(candles);
  struct Row {
    std::size_t n;
    ParamMap params;
    const char* expected;
  };
  // The checks run in a fixed order: at least 35 candles, then the limit of 256, then enough to
  // train. So 34 candles with window 257 report the candle count, and 36 report the window. NaN,
  // -5 and 5 are raised to 10, while 1e30 and infinity saturate at the largest size. The need is
  // the least n whose floor(4n / 5) leaves window rows after the first 20: for window 60, 99
  // candles give 79 and thus 59 rows, 100 give 80 and thus 60.
  const Row rows[] = {
      {34, {{"window", 60}}, "invalid: not enough candle data for transformer"},
      {70, {{"window", 60}}, "invalid: transformer: too few candles to train (need 100 for window 60, got 70)"},
      {99, {{"window", 60}}, "invalid: transformer: too few candles to train (need 100 for window 60, got 99)"},
      {37, {{"window", 5}}, "invalid: transformer: too few candles to train (need 38 for window 10, got 37)"},
      {35, {{"window", std::nan("")}}, "invalid: transformer: too few candles to train (need 38 for window 10, got 35)"},
      {35, {{"window", -5}}, "invalid: transformer: too few candles to train (need 38 for window 10, got 35)"},
      {62, {}, "invalid: transformer: too few candles to train (need 63 for window 30, got 62)"},
      {36, {{"window", 257}}, "invalid: transformer: window 257 is above the limit of 256"},
      {36, {{"window", 1e30}}, "invalid: transformer: window 18446744073709551615 is above the limit of 256"},
      {36, {{"window", std::numeric_limits<double>::infinity()}},
       "invalid: transformer: window 18446744073709551615 is above the limit of 256"},
      {34, {{"window", 257}}, "invalid: not enough candle data for transformer"},
      {150, {{"window", 256}}, "invalid: transformer: too few candles to train (need 345 for window 256, got 150)"},
  };
  for (const auto& row : rows) {
    // One strategy serves all the rows, so state left behind by a refusal would show in a later
    // one.
    EXPECT_EQ(describe(s.analyze(all.first(row.n), row.params)), row.expected) << row.n;
  }
  // Nothing was kept: a call with enough candles now builds at its window.
  const Signal built = s.analyze(all.first(100), {{"window", 60}});
  ASSERT_TRUE(built.valid) << describe(built);
  EXPECT_EQ(trained_on(built), 80u);
  EXPECT_EQ(built.metadata->at("seq_len"), 60);
}

TEST(TransformerStrategy, FirstCallBuildsAndPredictsFromTheNewestBars) {
  const auto candles = random_walk(200);
  const auto s = strategy(23);
  const Signal first = s.analyze(candles, {{"window", 60}});
  ASSERT_TRUE(first.valid) << describe(first);
  EXPECT_EQ(first.metadata->at("seq_len"), 60);
  EXPECT_EQ(trained_on(first), 160u);
  EXPECT_EQ(first.metadata->at("model"), "transformer");
  EXPECT_EQ(first.signal->price, candles.back().close);
  EXPECT_FALSE(first.signal->stop_loss || first.signal->take_profit || first.signal->level || first.signal->setup);

  // The same build by hand: trained on candles 0 .. 159, predicting from the
  // rows of candles 115 .. 199, whose newest 60 are bars 140 .. 199.
  TransformerConfig shape;
  // The model's seq_len and the training window are separate settings; both must be 60 to repeat
  // the strategy's build.
  shape.seq_len = 60;
  TrainingConfig training = quick_training();
  training.window = 60;
  // The same seed is enough because the build takes its draws in a fixed order: weights first,
  // then the shuffle and the signs of each epoch. The number of workers does not matter, since the
  // losses are added in batch order.
  RandomSource random(23);
  const auto built = build_trained_model(candles, shape, training, random);
  ASSERT_TRUE(built);
  const auto rows = *extract_features(std::span(candles).subspan(115));
  // 85 candles less the 20 bars that yield no row.
  ASSERT_EQ(rows.size(), 65u);
  const auto expected = built->model.forward(std::span(rows).last(60));
  ASSERT_TRUE(expected);
  const auto& probs = first.metadata->at("probs");
  // Class order is buy, sell, hold. Exact equality is meant: the same weights and rows must give
  // the same bits.
  EXPECT_EQ(probs.at("buy").get<double>(), expected->probs[0]);
  EXPECT_EQ(probs.at("sell").get<double>(), expected->probs[1]);
  EXPECT_EQ(probs.at("hold").get<double>(), expected->probs[2]);
  EXPECT_EQ(first.signal->confidence, expected->confidence);

  // Shared and kept: the bars it trained on are refused for any caller; a
  // later window changes only the rows fed and the reported seq_len.
  EXPECT_EQ(describe(s.analyze(std::span(candles).first(150), {{"window", 60}})),
            "invalid: transformer: bar inside training window");
  // The newest of these 160 candles is bar 159, the last one trained on, so the edge itself is
  // refused.
  EXPECT_EQ(describe(s.analyze(std::span(candles).first(160), {})), "invalid: transformer: bar inside training window");
  EXPECT_EQ(describe(s.analyze(candles, {{"window", 300}})),
            "invalid: transformer: window 300 is above the limit of 256");
  const Signal narrower = s.analyze(candles, {{"window", 20}});
  ASSERT_TRUE(narrower.valid);
  EXPECT_EQ(narrower.metadata->at("seq_len"), 20);
  EXPECT_EQ(trained_on(narrower), 160u);
  const Signal again = s.analyze(candles, {{"window", 60}});
  // The text includes the probabilities, so weights changed by a second training would show here.
  EXPECT_EQ(describe(again), describe(first)) << "no retraining";
}

TEST(TransformerStrategy, SmallWindowsAreRaisedToTen) {
  const auto candles = random_walk(50);
  const auto s = strategy();
  const Signal first = s.analyze(candles, {{"window", 5}});
  ASSERT_TRUE(first.valid) << describe(first);
  EXPECT_EQ(first.metadata->at("seq_len"), 10);
  // 40 training candles leave 20 rows, which make 11 samples of window 10.
  EXPECT_EQ(trained_on(first), 40u);
  // Without a window the build's seq_len is now the one in force.
  const auto longer = random_walk(60);
  // A fresh strategy is used here, since s already holds a model. 60 candles are too few for
  // window 30, and the refusal has no metadata.
  EXPECT_EQ(strategy().analyze(longer, {}).metadata, std::nullopt) << "unbuilt: seq_len 30 needs 63";
  // The same 60 candles work for s, whose build fixed the default window at 10.
  EXPECT_EQ(s.analyze(longer, {}).metadata->at("seq_len"), 10);
}

TEST(TransformerStrategy, ShapeMismatchIsAnInvalidSignalAndReleasesTheClaim) {
  TransformerConfig wide;
  wide.n_features = 12;
  const TransformerStrategy s(wide, quick_training(), RandomSource(1));
  // 100 candles are just enough for window 60, so the call gets past the candle checks and fails
  // in the first forward pass of the training.
  const auto candles = random_walk(100);
  // If the failed build kept its claim, the second call would answer that the model is training
  // instead of repeating the error.
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(describe(s.analyze(candles, {{"window", 60}})), "invalid: matmul dimension mismatch: 60x10 @ 12x16")
        << "call " << call;
  }
}

// A latch holds the training; meanwhile other callers answer at once.
TEST(TransformerStrategy, TrainingBlocksNoOneElse) {
  // started tells the test that the build has been claimed; release keeps it unfinished until the
  // questions below are answered. Without the first latch the main thread could ask too early and
  // become the builder itself.
  std::latch started(1), release(1);
  const auto s = strategy(3, [&] {
    started.count_down();
    release.wait();
  });
  const auto candles = random_walk(100);
  Signal builder;
  // builder is written by this thread and must not be read before the join.
  std::thread first([&] { builder = s.analyze(candles, {{"window", 60}}); });
  started.wait();
  // Only EXPECT may stand between here and the join. A failing ASSERT would return with the thread
  // still joinable, and its destructor would terminate the program.
  EXPECT_EQ(describe(s.analyze(candles, {{"window", 60}})), "invalid: transformer: model is training");
  // 50 candles would be enough to build at window 10, which needs 38, yet a second build is not
  // started beside the first.
  EXPECT_EQ(describe(s.analyze(std::span(candles).first(50), {{"window", 10}})),
            "invalid: transformer: model is training");
  // Too few candles and a window over the limit are reported even during training, so these checks
  // come before the look at the model's state.
  EXPECT_EQ(describe(s.analyze(std::span(candles).first(34), {})), "invalid: not enough candle data for transformer");
  EXPECT_EQ(describe(s.analyze(candles, {{"window", 999}})), "invalid: transformer: window 999 is above the limit of 256");
  release.count_down();
  first.join();
  ASSERT_TRUE(builder.valid) << describe(builder);
  EXPECT_EQ(trained_on(builder), 80u);
  const Signal after = s.analyze(candles, {{"window", 60}});
  // The builder's model was kept: a later call gives the same prediction without training again.
  EXPECT_EQ(describe(after), describe(builder));
}

TEST(PredictionSignal, ActionReasonAndMetadata) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    std::vector<double> probs;
    const char* expected;
  };
  // The tie between buy and hold at 0.4 goes to hold, the later class. NaN appears as text in the
  // reason but as null in the metadata, because JSON has no NaN.
  const Row rows[] = {
      {{0.5, 0.3, 0.2},
       R"(buy conf=0.5 | Transformer: Buy=50.0% Sell=30.0% Hold=20.0% | {"confidence":0.5,"model":"transformer","probs":{"buy":0.5,"hold":0.2,"sell":0.3},"seq_len":60,"trained_on_candles":160})"},
      {{0.4, 0.2, 0.4},
       R"(hold conf=0.4 | Transformer: Buy=40.0% Sell=20.0% Hold=40.0% | {"confidence":0.4,"model":"transformer","probs":{"buy":0.4,"hold":0.4,"sell":0.2},"seq_len":60,"trained_on_candles":160})"},
      {{0.34, 0.33, 0.33},
       R"(buy conf=0.34 | Transformer: Buy=34.0% Sell=33.0% Hold=33.0% | {"confidence":0.34,"model":"transformer","probs":{"buy":0.34,"hold":0.33,"sell":0.33},"seq_len":60,"trained_on_candles":160})"},
      {{0.2, 0.7, 0.1},
       R"(sell conf=0.7 | Transformer: Buy=20.0% Sell=70.0% Hold=10.0% | {"confidence":0.7,"model":"transformer","probs":{"buy":0.2,"hold":0.1,"sell":0.7},"seq_len":60,"trained_on_candles":160})"},
      {{nan, nan, nan},
       R"(hold conf=NaN | Transformer: Buy=NaN% Sell=NaN% Hold=NaN% | {"confidence":null,"model":"transformer","probs":{"buy":null,"hold":null,"sell":null},"seq_len":60,"trained_on_candles":160})"},
  };
  for (const auto& row : rows) {
    TransformerPrediction p{.probs = row.probs};
    // The class has to be chosen before the confidence, which is read at its index.
    p.class_index = choose_class(p.probs);
    p.confidence = p.probs[p.class_index];
    const Signal s = prediction_signal(p, 1.2345, 60, 160);
    EXPECT_EQ(describe(s), row.expected);
    EXPECT_EQ(s.signal->price, 1.2345);
  }
}

}  // namespace

/*
 * Checks the model's parameter layout, its forward pass and the choice of class. Golden results
 * rest on weights and inputs computed from sine and cosine, so they hold whatever the random
 * generator draws. Comparisons between two passes of the same run are exact, because equal inputs
 * and weights must give equal bits. Misfit shapes can be constructed and show up only as error
 * values from forward.
 */
#include "qz_transformer/model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

using namespace qz::transformer;

namespace {

TransformerConfig shape(std::size_t seq_len) {
  TransformerConfig c;
  c.seq_len = seq_len;
  return c;
}

// Parameters 0.4 sin(i) from i = 0, so golden values do not depend on a
// generator.
TransformerModel sine_model(const TransformerConfig& config) {
  // The constructor needs a generator, but the loop below overwrites every weight it draws, so
  // this seed has no effect on the result.
  RandomSource random(1);
  TransformerModel model(config, random);
  const auto params = model.params();
  for (std::size_t i = 0; i < params.size(); ++i) params[i] = 0.4 * std::sin(static_cast<double>(i));
  return model;
}

// Row t (oldest first), feature f: cos(0.37 t + f).
std::vector<FeatureRow> cosine_rows(std::size_t n) {
  std::vector<FeatureRow> rows(n);
  for (std::size_t t = 0; t < n; ++t) {
    for (std::size_t f = 0; f < kFeatureCount; ++f) rows[t][f] = std::cos(0.37 * static_cast<double>(t) + static_cast<double>(f));
  }
  return rows;
}

TEST(TransformerModel, ParametersOfTheRegistryShape) {
  const TransformerConfig config = shape(60);
  EXPECT_EQ(TransformerModel::parameter_count(config), 2451u);
  const double a = TransformerModel::init_bound(config);
  EXPECT_NEAR(a, 0.4330127, 1e-7);
  RandomSource random(42);
  const TransformerModel model(config, random);
  ASSERT_EQ(model.params().size(), 2451u);
  // Each extreme starts at the opposite end of the range, so that the draws pull it to its place.
  double lowest = a, highest = -a;
  for (double p : model.params()) {
    EXPECT_TRUE(p >= -a && p < a) << p;
    lowest = std::min(lowest, p);
    highest = std::max(highest, p);
  }
  // The outer 0.013 at each end is about 1.5% of the range, so some 37 of the 2451 draws are
  // expected there.
  EXPECT_LT(lowest, -0.42) << "drawn over the whole range";
  EXPECT_GT(highest, 0.42);

  RandomSource same(42), other(43);
  const TransformerModel again(config, same), different(config, other);
  EXPECT_TRUE(std::ranges::equal(model.params(), again.params())) << "a seed fixes the weights";
  EXPECT_FALSE(std::ranges::equal(model.params(), different.params()));
}

TEST(TransformerModel, Gelu) {
  EXPECT_EQ(gelu(0.0), 0.0);
  // The two forms differ by about 0.00015 at 1, far more than the tolerance, so the wrong one
  // cannot pass.
  EXPECT_NEAR(gelu(1.0), 0.8411920, 5e-8) << "the tanh form (the error-function form gives 0.8413447)";
}

TEST(TransformerModel, GoldenForward) {
  struct Row {
    const char* name;
    std::size_t rows;
    std::vector<double> probs;
    std::size_t class_index;
  };
  const Row rows[] = {
      {"a full window", 60, {0.45447328300019224, 0.384304087727454, 0.16122262927235376}, 0},
      {"40 rows: 20 zero rows on top, pooling over 40", 40, {0.4016795472287941, 0.395118283909003, 0.20320216886220285}, 0},
      {"no rows: pooled zeros", 0, {0.33782063984058763, 0.29391606199862236, 0.36826329816079}, 2},
  };
  const TransformerModel model = sine_model(shape(60));
  for (const auto& row : rows) {
    const auto p = model.forward(cosine_rows(row.rows));
    ASSERT_TRUE(p) << row.name << ": " << p.error().detail();
    ASSERT_EQ(p->probs.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_NEAR(p->probs[i], row.probs[i], 1e-12)
          << row.name << ", class " << i << ": expected " << row.probs[i] << ", computed " << p->probs[i];
    }
    EXPECT_EQ(p->class_index, row.class_index) << row.name;
    // Exact equality holds because the confidence is the chosen probability itself, not a second
    // computation.
    EXPECT_EQ(p->confidence, p->probs[p->class_index]) << row.name;
    EXPECT_NEAR(std::accumulate(p->probs.begin(), p->probs.end(), 0.0), 1.0, 1e-15) << row.name;
  }
}

TEST(TransformerModel, OnlyTheNewestSeqLenRowsAreRead) {
  const TransformerModel model = sine_model(shape(60));
  const auto all = cosine_rows(70);
  // Of 70 rows a model with seq_len 60 reads rows 10 to 69; equal bits show that the ten oldest
  // leave no trace.
  const std::vector<FeatureRow> newest(all.begin() + 10, all.end());
  const auto from_70 = model.forward(all), from_newest = model.forward(newest);
  ASSERT_TRUE(from_70 && from_newest);
  EXPECT_EQ(from_70->probs, from_newest->probs);
}

TEST(TransformerModel, SameInputSameBitsWithReusedBuffers) {
  const TransformerModel model = sine_model(shape(60));
  ForwardBuffers buffers;
  const auto first = model.forward(cosine_rows(60), buffers);
  // The 13-row pass leaves the buffers holding a shorter window. Anything stale that survived into
  // the next full pass would make it differ from the first one or from the one with fresh buffers.
  ASSERT_TRUE(model.forward(cosine_rows(13), buffers));
  const auto again = model.forward(cosine_rows(60), buffers);
  const auto fresh = model.forward(cosine_rows(60));
  ASSERT_TRUE(first && again && fresh);
  EXPECT_EQ(first->probs, again->probs);
  EXPECT_EQ(first->probs, fresh->probs);
}

TEST(TransformerModel, ShapeMismatchIsAnErrorValue) {
  TransformerConfig wide = shape(60);
  // Rows are 10 features wide, so a model built for 12 fails at its first matrix product, 60x10 by
  // 12x16.
  wide.n_features = 12;
  const auto p = sine_model(wide).forward(cosine_rows(60));
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().detail(), "matmul dimension mismatch: 60x10 @ 12x16");

  const TransformerModel model = sine_model(shape(60));
  ForwardBuffers buffers;
  // One weight short of 2451 is refused with an error value instead of reading past the end of the
  // span.
  const auto short_params = model.forward(cosine_rows(60), buffers, model.params().first(2450));
  ASSERT_FALSE(short_params);
  EXPECT_EQ(short_params.error().detail(), "parameter count mismatch: 2450 for a model of 2451");
  // Other weights in the same layout give what a model holding them gives.
  TransformerModel shifted = model;
  for (double& x : shifted.params()) x += 0.01;
  // Training relies on this: BatchLoss passes the plus and minus weights to one shared model,
  // whose own weights must then play no part in the result.
  EXPECT_EQ(model.forward(cosine_rows(60), buffers, shifted.params())->probs, shifted.forward(cosine_rows(60))->probs);

  TransformerConfig headless = shape(20);
  // Zero heads pass construction; forward has to report them.
  headless.n_heads = 0;
  const auto q = sine_model(headless).forward(cosine_rows(20));
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().detail(), "attention needs at least one head");
}

TEST(ChooseClass, TiesGoToTheLaterClassAndNaNNeverWins) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    std::vector<double> probs;
    std::size_t expected;
  };
  // Index 2 also comes out when all three are NaN, which prediction_signal turns into hold. In
  // {0.1, NaN, 0.05} the 0.05 must be compared with 0.1, the best number so far, and not with the
  // NaN between them.
  const Row rows[] = {
      {{0.5, 0.3, 0.2}, 0},   {{0.4, 0.2, 0.4}, 2},   {{0.2, 0.4, 0.4}, 2}, {{0.4, 0.4, 0.2}, 1},
      {{0.34, 0.33, 0.33}, 0}, {{nan, 0.1, 0.2}, 2}, {{0.9, nan, nan}, 0}, {{0.1, nan, 0.05}, 0},
      {{nan, nan, nan}, 2},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(choose_class(row.probs), row.expected)
        << row.probs[0] << ", " << row.probs[1] << ", " << row.probs[2];
  }
}

}  // namespace

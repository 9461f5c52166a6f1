/*
 * Follows the training pipeline from candles to a trained model: average true range, labels from
 * later closes, windows of feature rows with one label each, then parameter updates by
 * simultaneous perturbation (SPSA). Later stages take the output of earlier ones, so the label
 * tests feed in a computed average true range and the sample tests check windows against
 * separately extracted features and labels. The optimiser is compared bit for bit with a plain
 * reimplementation here, which works only if both draw from equally seeded random sources in the
 * same order. The final test runs the whole chain and its refusals.
 */
#include "qz_transformer/training.hpp"

#include "candles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

using namespace qz::transformer;
using qz::core::Candle;
using qz::transformer::testing::bar;
using qz::transformer::testing::random_walk;

namespace {

// Close 100 inside 99 .. 101, except bar 30: close given, 100 .. 102.
std::vector<Candle> flat_with_bar_30(double close_30) {
  std::vector<Candle> c;
  for (std::size_t t = 0; t < 40; ++t) c.push_back(bar(t, 100, 101, 99, 100));
  // Bar 30 also spans 2, so with a close of 101 the true range is 2 on each bar, and half the
  // average is a threshold of exactly 1.
  c[30] = bar(30, 100, 102, 100, close_30);
  return c;
}

std::string labels_text(const std::vector<Label>& labels) {
  // One character per label makes a failed comparison readable by position; whatever is neither
  // Buy nor Sell prints as a dot.
  std::string out;
  for (Label l : labels) out += l == Label::Buy ? 'B' : l == Label::Sell ? 'S' : '.';
  return out;
}

// Euclidean length of a - b. The loop runs over a, so b must have at least as many elements.
double distance(std::span<const double> a, std::span<const double> b) {
  double squares = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) squares += (a[i] - b[i]) * (a[i] - b[i]);
  return std::sqrt(squares);
}

TEST(AverageTrueRange, WilderOverFourteenBars) {
  // True range t + 1: the closes sit in the middle of each bar.
  std::vector<Candle> c;
  for (std::size_t t = 0; t < 16; ++t) {
    const double half = static_cast<double>(t + 1) / 2.0;
    c.push_back(bar(t, 100, 100 + half, 100 - half, 100));
  }
  const auto atr = average_true_range(c);
  ASSERT_EQ(atr.size(), 16u);
  // The first average is the plain mean of true ranges 1 .. 14, 105 / 14 = 7.5, and it also fills
  // the bars before it. From bar 14 on, each value is 13 parts the previous average and one part
  // the new range.
  for (std::size_t t = 0; t <= 13; ++t) EXPECT_EQ(atr[t], 7.5) << t;
  EXPECT_EQ(atr[14], (13 * 7.5 + 15) / 14);
  EXPECT_EQ(atr[15], (13 * atr[14] + 16) / 14);

  // Thirteen bars cannot form the first mean, so the result is empty; fourteen are just enough.
  EXPECT_TRUE(average_true_range(std::span(c).first(13)).empty());
  EXPECT_EQ(average_true_range(std::span(c).first(14)).size(), 14u);
}

TEST(AverageTrueRange, GapsAndNaN) {
  auto c = flat_with_bar_30(101);
  EXPECT_EQ(average_true_range(c), std::vector<double>(40, 2.0)) << "the gap terms never exceed the range";

  // Bar 10 must fall back on high minus low, which is 2. It belongs to the first mean, so a NaN
  // let through would spread to every later average, and bar 39 is checked for that.
  c[9].close = std::nan("");  // both gap terms of bar 10 are NaN
  const auto atr = average_true_range(c);
  EXPECT_EQ(atr[10], 2.0);
  EXPECT_EQ(atr[39], 2.0);
}

TEST(MakeLabels, AgainstHalfTheAtr) {
  TrainingConfig config;
  struct Row {
    const char* name;
    std::vector<Candle> candles;
    // The string starts at bar 20 because labels exist only for bars that have a feature row:
    // character 0 is bar 20, character 19 is bar 39.
    std::string expected;  // bars 20 .. 39
  };
  std::vector<Candle> flat;
  for (std::size_t t = 0; t < 40; ++t) flat.push_back(bar(t, 100, 100, 100, 100));
  std::vector<Candle> rising;
  for (std::size_t t = 0; t < 40; ++t) {
    const double c = 100.0 + 3.0 * static_cast<double>(t);
    rising.push_back(bar(t, c, c + 1, c - 1, c));
  }
  // A label compares the close five bars later with the current one, and the move must exceed the
  // threshold strictly. With a threshold of 1, closing at 101 is still no signal. One
  // representable step higher makes bar 25 a Buy, and bar 30 a Sell because bar 35 is back at 100.
  // Strictness also keeps flat prices, 0 against 0, unlabelled. Rising closes gain 15 in five bars
  // against a threshold of at most 2.
  const Row rows[] = {
      {"a move of exactly the threshold", flat_with_bar_30(101), "...................."},
      {"the smallest step beyond it", flat_with_bar_30(std::nextafter(101.0, 200.0)), ".....B....S........."},
      {"flat: threshold 0", flat, "...................."},
      {"the last five bars have no future close", rising, "BBBBBBBBBBBBBBB....."},
  };
  for (const auto& row : rows) {
    const auto labels = make_labels(row.candles, average_true_range(row.candles), config);
    EXPECT_EQ(labels_text(labels), row.expected) << row.name;
  }
}

TEST(TrainingSamples, WindowsAtWindowSixty) {
  TrainingConfig config;
  config.window = 60;
  const auto candles = random_walk(1000);
  struct Row {
    std::size_t n;
    std::size_t samples;
  };
  // 99 candles leave 79 for training, and 79 - 20 = 59 rows are one short of a window. 100 leave
  // 80 and exactly 60 rows.
  for (const Row row : {Row{99, 0}, Row{100, 1}, Row{1000, 500}}) {
    const std::size_t t = training_candle_count(row.n);
    EXPECT_EQ(training_samples(std::span(candles).first(t), config).size(), row.samples) << row.n;
  }

  // 100 candles: T = 80, one sample of bars 20 .. 79, labelled by bar 79.
  const auto one = training_samples(std::span(candles).first(80), config);
  ASSERT_EQ(one.size(), 1u);
  const auto rows80 = *extract_features(std::span(candles).first(80));
  EXPECT_EQ(one[0].rows, rows80);
  // Bar 79 is the last one given, so it has no close five bars later and falls back to Hold.
  EXPECT_EQ(one[0].label, Label::Hold);

  // 1,000 candles: T = 800, 780 rows, 721 windows; the newest 500 are rows
  // 221 .. 280 (bars 241 .. 300) to rows 720 .. 779.
  const std::span<const Candle> first800 = std::span(candles).first(800);
  const auto rows = *extract_features(first800);
  const auto labels = make_labels(first800, average_true_range(first800), config);
  const auto samples = training_samples(first800, config);
  ASSERT_EQ(samples.size(), 500u);
  EXPECT_EQ(samples.front().rows, std::vector<FeatureRow>(rows.begin() + 221, rows.begin() + 281));
  // Labels are indexed by feature row, not by candle: the window ending at row 280 takes
  // labels[280], which belongs to bar 300.
  EXPECT_EQ(samples.front().label, labels[280]);
  EXPECT_EQ(samples.back().rows, std::vector<FeatureRow>(rows.begin() + 720, rows.end()));
  EXPECT_EQ(samples.back().label, labels[779]);
  // Neighbouring windows are one row apart, oldest first.
  EXPECT_EQ(samples[1].rows.front(), rows[222]);
}

TEST(BuildSamples, RefusedShapes) {
  const std::vector<FeatureRow> rows(12);
  const std::vector<Label> labels(12, Label::Buy);
  // 12 rows hold 12 - 12 + 1 = 1 window of 12. A window of 13 does not fit, and a window of 0 has
  // no last row to take a label from.
  EXPECT_EQ(build_samples(rows, labels, 12).size(), 1u);
  EXPECT_TRUE(build_samples(rows, labels, 13).empty());
  EXPECT_TRUE(build_samples(rows, std::span(labels).first(11), 5).empty()) << "a label per row or nothing";
  EXPECT_TRUE(build_samples(rows, labels, 0).empty());
}

TEST(TrainingCounts, FirstCallArithmetic) {
  struct Row {
    std::size_t n, trained_on;
  };
  for (const Row row : {Row{100, 80}, Row{99, 79}, Row{70, 56}, Row{200, 160}, Row{1000, 800}, Row{0, 0}}) {
    EXPECT_EQ(training_candle_count(row.n), row.trained_on) << row.n;
  }
  // Four fifths rounded down must hold up to the largest size: multiplying that value by 4 first
  // would wrap around.
  EXPECT_EQ(training_candle_count(std::numeric_limits<std::size_t>::max()), 14757395258967641292u);
  struct Need {
    std::size_t window, candles;
  };
  // A window needs 20 more candles than its length after the four-fifths cut. For window 10 that
  // is 30: 38 candles keep 30, while 37 keep only 29.
  for (const Need row : {Need{60, 100}, Need{10, 38}, Need{30, 63}, Need{256, 345}}) {
    EXPECT_EQ(candles_to_train(row.window), row.candles) << row.window;
    // The need is exact: one candle fewer gives no sample.
    TrainingConfig config;
    config.window = row.window;
    const auto walk = random_walk(row.candles);
    EXPECT_FALSE(training_samples(std::span(walk).first(training_candle_count(row.candles)), config).empty());
    EXPECT_TRUE(training_samples(std::span(walk).first(training_candle_count(row.candles - 1)), config).empty());
  }
  // The need for a huge window saturates at the largest size instead of wrapping to a small number
  // that would look satisfiable.
  EXPECT_EQ(candles_to_train(std::numeric_limits<std::size_t>::max()), std::numeric_limits<std::size_t>::max());
}

// A small model and training set that run quickly under the sanitizers.
struct SmallSetup {
  TransformerConfig shape;
  TrainingConfig training;
  std::vector<TrainingSample> samples;

  SmallSetup() {
    // The sequence length and the window below must agree, since the rows of each sample go
    // straight into the model's forward pass.
    shape.seq_len = 10;
    training.window = 10;
    training.batch_size = 4;
    training.epochs = 2;
    const auto candles = random_walk(60);
    // 48 is the four-fifths share of 60 candles. It leaves 28 feature rows, hence 28 - 10 + 1 = 19
    // samples.
    samples = training_samples(std::span(candles).first(48), training);
  }
};

// The algorithm written out with the model's forward pass alone.
std::vector<double> reference_training(TransformerModel model, std::span<const TrainingSample> samples,
                                       const TrainingConfig& config, RandomSource random) {
  // The model and the random source are taken by value, so the caller's copies stay as they were.
  // p holds the real parameters; the model's own are overwritten before each loss.
  std::vector<double> p(model.params().begin(), model.params().end());
  const auto loss = [&](std::span<const std::size_t> batch) {
    std::copy(p.begin(), p.end(), model.params().begin());
    double sum = 0.0;
    for (std::size_t i : batch) {
      const auto probs = model.forward(samples[i].rows)->probs;
      // The floor of 1e-12 keeps the logarithm finite when the probability of the right label
      // underflows to 0; one sample then costs at most about 27.6.
      sum += -std::log(std::max(probs[static_cast<std::size_t>(samples[i].label)], 1e-12));
    }
    return sum;
  };
  const double c = config.perturbation;
  for (std::size_t epoch = 0; epoch < config.epochs; ++epoch) {
    // The order starts afresh from 0, 1, 2 in each epoch, so a shuffle does not build on the one
    // before. The shuffle walks down from size() - 1 and needs a nonempty sample list, or that
    // subtraction wraps.
    std::vector<std::size_t> order(samples.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    for (std::size_t i = order.size() - 1; i >= 1; --i) std::swap(order[i], order[random.index(i)]);
    for (std::size_t start = 0; start < order.size(); start += config.batch_size) {
      // The last batch may be short: with 19 samples and batches of 4 it starts at 16 and holds 3.
      const auto batch = std::span(order).subspan(start, std::min(config.batch_size, order.size() - start));
      std::vector<double> g(p.size(), 0.0), d(p.size());
      // One sign is drawn per parameter, in parameter order, after the epoch's shuffle. Drawing in
      // another order would change every later number.
      for (double& x : d) x = random.sign();
      for (std::size_t i = 0; i < p.size(); ++i) p[i] += c * d[i];
      const double plus = loss(batch);
      // Moves from p + c*d to p - c*d in one step; the third loop adds c*d back. Rounding may
      // leave p slightly off its start, so the exact comparison depends on making these same three
      // moves.
      for (std::size_t i = 0; i < p.size(); ++i) p[i] -= 2 * c * d[i];
      const double minus = loss(batch);
      for (std::size_t i = 0; i < p.size(); ++i) p[i] += c * d[i];
      const double b = static_cast<double>(batch.size());
      // A central difference of the mean losses along d. Each sum is divided by the batch size
      // before subtracting, because the order of operations affects the last bit.
      const double s = (plus / b - minus / b) / (2 * c);
      double norm = 0.0;
      for (std::size_t i = 0; i < p.size(); ++i) {
        g[i] = s * d[i];
        norm += g[i] * g[i];
      }
      norm = std::sqrt(norm);
      // A gradient longer than 1 is scaled to length 1: a norm of 4 multiplies each entry by 0.25.
      // Shorter ones are used as they are.
      for (std::size_t i = 0; i < p.size(); ++i) p[i] -= config.learning_rate * (norm > 1 ? g[i] * (1 / norm) : g[i]);
    }
  }
  return p;
}

TEST(TrainSpsa, MatchesTheAlgorithmWrittenOut) {
  const SmallSetup setup;
  ASSERT_EQ(setup.samples.size(), 19u) << "5 batches: four of 4 and one of 3";
  RandomSource init(77);
  const TransformerModel start(setup.shape, init);
  TransformerModel trained = start;
  RandomSource random(78);
  ASSERT_TRUE(train_spsa(trained, setup.samples, setup.training, random, 1));
  // A new source with seed 78 replays the draws that train_spsa took from random. Initialisation
  // used a separate source, so it does not shift them.
  const auto expected = reference_training(start, setup.samples, setup.training, RandomSource(78));
  EXPECT_TRUE(std::ranges::equal(trained.params(), expected)) << "largest difference "
                                                              << [&] {
                                                                   double worst = 0;
                                                                   for (std::size_t i = 0; i < expected.size(); ++i)
                                                                     worst = std::max(worst, std::fabs(trained.params()[i] - expected[i]));
                                                                   return worst;
                                                                 }();
}

TEST(TrainSpsa, WorkersAndSeeds) {
  const SmallSetup setup;
  RandomSource init(5);
  const TransformerModel start(setup.shape, init);
  const auto train = [&](std::uint64_t seed, std::size_t workers) {
    TransformerModel m = start;
    RandomSource random(seed);
    // EXPECT rather than ASSERT, because this lambda returns a value and ASSERT can only be used
    // in functions returning void.
    EXPECT_TRUE(train_spsa(m, setup.samples, setup.training, random, workers));
    return std::vector<double>(m.params().begin(), m.params().end());
  };
  const auto one = train(9, 1);
  // Floating-point addition is not associative, so adding losses in the order the workers finish
  // would make the parameters depend on timing.
  EXPECT_EQ(train(9, 3), one) << "losses are summed in sample order whatever the workers";
  EXPECT_EQ(train(9, 1), one) << "a seed fixes the result";
  EXPECT_NE(train(10, 1), one);
  EXPECT_NE(std::vector<double>(start.params().begin(), start.params().end()), one);
}

TEST(TrainSpsa, OneStepMovesAtMostTheLearningRate) {
  SmallSetup setup;
  setup.training.epochs = 1;
  // More than the 19 samples, so the single epoch makes exactly one update.
  setup.training.batch_size = 64;  // one batch
  for (std::uint64_t seed = 1; seed <= 3; ++seed) {
    RandomSource random(seed);
    const TransformerModel start(setup.shape, random);
    TransformerModel trained = start;
    ASSERT_TRUE(train_spsa(trained, setup.samples, setup.training, random));
    const double moved = distance(start.params(), trained.params());
    EXPECT_GT(moved, 0.0) << seed;
    // The gradient is clipped to length 1 and then multiplied by the learning rate, 0.01 here. The
    // extra 1e-12 allows for rounding in the update and in the distance.
    EXPECT_LE(moved, 0.01 + 1e-12) << seed;
  }
}

TEST(BuildTrainedModel, RefusalsAndShapes) {
  TransformerConfig shape;
  shape.seq_len = 60;
  TrainingConfig training;
  training.window = 60;
  training.epochs = 1;
  const auto candles = random_walk(100);
  RandomSource random(3);

  // One candle below the need: 99 would leave 79 for training and only 59 feature rows for a
  // window of 60.
  const auto refused = build_trained_model(std::span(candles).first(99), shape, training, random);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().detail(), "transformer: too few candles to train (need 100 for window 60, got 99)");

  const auto built = build_trained_model(candles, shape, training, random, 2);
  ASSERT_TRUE(built) << built.error().detail();
  EXPECT_EQ(built->trained_on_candles, 80u);
  EXPECT_EQ(built->model.config().seq_len, 60u);

  // The extracted rows have 10 features while this model expects 12. The candle count is
  // sufficient, so the mismatch surfaces in a matrix product, and its message reaches the caller
  // unchanged.
  TransformerConfig wide = shape;
  wide.n_features = 12;
  const auto mismatch = build_trained_model(candles, wide, training, random);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().detail(), "matmul dimension mismatch: 60x10 @ 12x16");
}

}  // namespace

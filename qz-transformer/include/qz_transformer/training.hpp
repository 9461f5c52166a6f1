#pragma once

// Fits a fresh model to the candles of the call that builds it: each bar is
// labelled by the move of the following bars against the average true range,
// the feature rows are cut into windows, and all parameters move at once by
// simultaneous-perturbation stochastic approximation (two forward passes per
// sample and step, no gradients).

#include "qz_transformer/features.hpp"
#include "qz_transformer/model.hpp"
#include "qz_transformer/random.hpp"

#include "qz_core/candle.hpp"
#include "qz_core/error.hpp"
#include "qz_core/signal.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace qz::transformer {

struct TrainingConfig {
  double learning_rate = 0.01;
  double perturbation = 0.001;
  std::size_t perturbations_per_batch = 1;
  std::size_t epochs = 5;
  std::size_t window = 30;
  std::size_t label_horizon = 5;
  double label_atr_mult = 0.5;
  std::size_t batch_size = 64;
};

// A label is a class index: Buy 0, Sell 1, Hold 2, the model's output order.
using Label = core::SignalAction;

struct TrainingSample {
  std::vector<FeatureRow> rows{};  // window consecutive rows, oldest first
  Label label = Label::Hold;       // the label of the last row
};

// Only the newest windows take part beyond this many.
inline constexpr std::size_t kMaxTrainingSamples = 500;

// Wilder's 14-bar average true range, one value per candle; the first 13
// take the 14th. A NaN term never wins a true range. Empty below 14 candles.
std::vector<double> average_true_range(std::span<const core::Candle> candles);

// One label per feature row (bars 20 .. n - 1): Buy when the close
// label_horizon bars later is above the bar's close by more than
// label_atr_mult x ATR, Sell when below by more, otherwise Hold; Hold too
// when the later close lies beyond the candles or the threshold is not
// positive.
std::vector<Label> make_labels(std::span<const core::Candle> candles, std::span<const double> atr,
                               const TrainingConfig& config);

// Windows of `window` consecutive rows labelled by their last row, the
// newest 500 kept. None unless there is a label per row and at least
// `window` rows.
std::vector<TrainingSample> build_samples(std::span<const FeatureRow> rows, std::span<const Label> labels,
                                          std::size_t window);

// Features, ATR, labels and samples of the candles given.
std::vector<TrainingSample> training_samples(std::span<const core::Candle> candles, const TrainingConfig& config);

// How many worker threads a batch's forward passes are spread over.
std::size_t default_training_workers();

// SPSA over the samples: per epoch a Fisher-Yates shuffle, batches of
// batch_size, per batch +cD, -2cD, +cD around two loss sums, the estimate
// clipped to norm 1, then one step of learning_rate. The forward passes of a
// batch may run on several workers; the losses are summed in sample order, so
// the result does not depend on their number.
core::Result<void> train_spsa(TransformerModel& model, std::span<const TrainingSample> samples,
                              const TrainingConfig& config, RandomSource& random,
                              std::size_t workers = default_training_workers());

// The candles a first call trains on: the oldest 80 %, floor(4n / 5).
std::size_t training_candle_count(std::size_t n);

// The fewest candles with which a first call at this window has a training
// sample: ceil(5 (window + 20) / 4).
std::size_t candles_to_train(std::size_t window);
// "transformer: too few candles to train (need {N} for window {W}, got {n})".
std::string too_few_candles_to_train(std::size_t window, std::size_t n);

struct BuiltModel {
  TransformerModel model;
  std::size_t trained_on_candles = 0;
};

// A first call's build: a fresh model of `shape` (seq_len = the window)
// trained on the oldest 80 % of the candles with `training` (its window the
// same). Fails with "transformer: too few candles to train (...)" when those
// candles give no sample, and with the tensor's text on a shape mismatch.
core::Result<BuiltModel> build_trained_model(std::span<const core::Candle> candles, const TransformerConfig& shape,
                                             const TrainingConfig& training, RandomSource& random,
                                             std::size_t workers = default_training_workers());

}  // namespace qz::transformer

/*
 * Trains a model on the first call that can, keeps it, and turns its prediction for the newest
 * window into a trade signal. Calls share state_ under mutex_, but training runs with the lock
 * released: the building flag claims the build meanwhile, and other calls return at once.
 * Prediction runs under the lock because the forward buffers are shared too.
 */
#include "qz_transformer/strategy.hpp"

#include "qz_indicators/toolkit.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace qz::transformer {

namespace ind = qz::indicators;
using core::Signal;
using core::SignalAction;

namespace {

// NaN marks a class the prediction does not have, so a short list is not read past its end.
double prob(const TransformerPrediction& p, std::size_t i) {
  return i < p.probs.size() ? p.probs[i] : std::numeric_limits<double>::quiet_NaN();
}

// Clears the build claim on every way out of the building call, an
// exception included, taking the lock back if training left it released.
class ClaimRelease {
public:
  ClaimRelease(std::unique_lock<std::mutex>& lock, bool& building) : lock_(lock), building_(building) {}
  ClaimRelease(const ClaimRelease&) = delete;
  ClaimRelease& operator=(const ClaimRelease&) = delete;
  ~ClaimRelease() {
    // Training may have thrown while the lock was released, and building_ may only change under
    // it.
    if (!lock_.owns_lock()) lock_.lock();
    building_ = false;
  }

private:
  std::unique_lock<std::mutex>& lock_;
  bool& building_;
};

}  // namespace

Signal prediction_signal(const TransformerPrediction& prediction, double price, std::size_t seq_len,
                         std::size_t trained_on_candles) {
  const double buy = prob(prediction, 0), sell = prob(prediction, 1), hold = prob(prediction, 2);
  const SignalAction action = prediction.class_index == 0   ? SignalAction::Buy
                              : prediction.class_index == 1 ? SignalAction::Sell
                                                            : SignalAction::Hold;
  core::TradeSignal trade{
      .action = action,
      .price = price,
      .reason = fmt::format("Transformer: Buy={:.1}% Sell={:.1}% Hold={:.1}%", core::num(buy * 100.0),
                            core::num(sell * 100.0), core::num(hold * 100.0)),
  };
  trade.confidence = prediction.confidence;
  return ind::valid(std::move(trade),
                    nlohmann::json{{"model", "transformer"},
                                   {"probs", {{"buy", ind::number(buy)}, {"sell", ind::number(sell)}, {"hold", ind::number(hold)}}},
                                   {"confidence", ind::number(prediction.confidence)},
                                   {"seq_len", seq_len},
                                   {"trained_on_candles", trained_on_candles}});
}

TransformerStrategy::TransformerStrategy(TransformerConfig model_config, TrainingConfig training_config,
                                         RandomSource random, TrainingHook before_training)
    : state_{.model_config = model_config, .training_config = training_config},
      random_(std::move(random)),
      before_training_(std::move(before_training)) {}

core::ParamMap TransformerStrategy::default_params() const { return {{"window", 60.0}, {"tolerance", 0.0}}; }

Signal TransformerStrategy::analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const {
  const std::size_t n = candles.size();
  if (n < kMinTransformerCandles) return Signal::invalid("not enough candle data for transformer");

  std::optional<std::size_t> asked;
  if (auto it = params.find("window"); it != params.end()) {
    asked = ind::to_count(it->second);
    if (*asked > kMaxWindow) return ind::invalid("transformer: window {} is above the limit of {}", *asked, kMaxWindow);
  }

  std::unique_lock lock(mutex_);
  // Without a window parameter the stored seq_len serves, which after a build is the trained
  // window. Once a model exists, another window changes only how many rows it is fed; forward pads
  // or cuts them to the trained length.
  const std::size_t window = std::max(asked.value_or(state_.model_config.seq_len), kMinWindow);

  if (!state_.model) {
    if (state_.building) return Signal::invalid("transformer: model is training");
    // No trading on random weights: without a training sample nothing is kept.
    if (n < candles_to_train(window)) return Signal::invalid(too_few_candles_to_train(window, n));

    state_.building = true;
    const ClaimRelease release(lock, state_.building);
    // Local copies, so a failed build leaves the stored settings as they were and a later call can
    // try again.
    TransformerConfig shape = state_.model_config;
    shape.seq_len = window;
    TrainingConfig training = state_.training_config;
    training.window = window;

    // The claim is set before the unlock, so no second call can start a build or draw from
    // random_. A hook that calls analyze gets the training message instead of a deadlock.
    lock.unlock();
    if (before_training_) before_training_();
    auto built = build_trained_model(candles, shape, training, random_);
    lock.lock();

    if (!built) return Signal::invalid(built.error().detail());
    state_.model_config = shape;
    state_.training_config = training;
    state_.model = std::move(built->model);
    state_.trained_on_candles = built->trained_on_candles;
  }

  // Compares counts, not times: after training on 400 of 500 candles, a call with 400 or fewer is
  // refused. The building call itself passes, as it trained on only four fifths of its candles.
  if (n <= state_.trained_on_candles) return Signal::invalid("transformer: bar inside training window");
  if (!state_.model) return Signal::invalid("transformer model not available");

  // The first 20 candles of the slice give no row, so window + 25 leaves five rows to spare: at
  // window 60 and 500 candles, start is 415, 85 candles give 65 rows and the newest 60 are used.
  const std::size_t start = n > ind::add_counts(window, 25) ? n - window - 25 : 0;
  const auto rows = extract_features(candles.subspan(start));
  if (!rows) return Signal::invalid("feature extraction failed");
  const std::span<const FeatureRow> newest =
      std::span<const FeatureRow>(*rows).last(std::min(rows->size(), window));
  const auto prediction = state_.model->forward(newest, state_.buffers);
  if (!prediction) return Signal::invalid(prediction.error().detail());
  return prediction_signal(*prediction, candles.back().close, window, state_.trained_on_candles);
}

}  // namespace qz::transformer

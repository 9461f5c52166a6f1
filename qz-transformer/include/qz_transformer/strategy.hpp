#pragma once

// "transformer": the one strategy with state. Its first call able to train
// builds a model and trains it on the oldest 80 % of that call's candles;
// the model is kept for the life of the process and shared by every caller,
// whatever the symbol. Every call, the first included, classifies the newest
// bars as Buy, Sell or Hold.
//
// Threads: the state sits behind one mutex. Training runs without it: the
// call that trains claims the build, and every call meanwhile answers
// "transformer: model is training" at once instead of waiting for thousands
// of forward passes.

#include "qz_transformer/model.hpp"
#include "qz_transformer/random.hpp"
#include "qz_transformer/training.hpp"

#include "qz_core/strategy.hpp"

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>

namespace qz::transformer {

// Fewer candles than this are refused before anything else.
inline constexpr std::size_t kMinTransformerCandles = 35;
// A window is raised to at least this.
inline constexpr std::size_t kMinWindow = 10;
// The model's matrices grow with the square of the window; a larger one is refused.
inline constexpr std::size_t kMaxWindow = 256;

// The valid result of a prediction: the class's action at the last close,
// its probability as confidence, the reason and the metadata (model, probs,
// confidence, seq_len, trained_on_candles).
core::Signal prediction_signal(const TransformerPrediction& prediction, double price, std::size_t seq_len,
                               std::size_t trained_on_candles);

class TransformerStrategy final : public core::Strategy {
public:
  // Runs once the build is claimed, outside the lock, before training starts.
  using TrainingHook = std::function<void()>;

  TransformerStrategy(TransformerConfig model_config, TrainingConfig training_config,
                      RandomSource random = RandomSource(), TrainingHook before_training = {});

  std::string_view name() const override { return "transformer"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  // "window" 60 and "tolerance" 0; tolerance is never read.
  core::ParamMap default_params() const override;

private:
  struct State {
    TransformerConfig model_config;
    TrainingConfig training_config;
    std::optional<TransformerModel> model{};
    std::size_t trained_on_candles = 0;
    bool building = false;
    ForwardBuffers buffers{};
  };

  mutable std::mutex mutex_;
  mutable State state_;
  // Used only by the call holding the build claim.
  mutable RandomSource random_;
  TrainingHook before_training_;
};

}  // namespace qz::transformer

#include "qz_transformer/training.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <numeric>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace qz::transformer {

namespace {

// The largest term that is a number; NaN when none is.
double largest(std::initializer_list<double> terms) {
  double best = std::numeric_limits<double>::quiet_NaN();
  for (double t : terms) {
    if (!std::isnan(t) && (std::isnan(best) || t > best)) best = t;
  }
  return best;
}

// The summed loss of a batch, -ln(max(p, 1e-12)) per sample with p the
// probability of its label. The passes are shared out among the calling
// thread and a few workers, each with its own buffers; the losses are added
// in batch order afterwards, so the sum is the same for any number of them.
//
// The workers live as long as the training. The calling thread publishes a
// batch under a new generation and takes samples itself; a worker the system
// has not woken yet holds nothing up, because only samples actually taken
// are waited for. A ticket holds the generation (high half) and the next
// index (low half), so that a worker can only take a sample of the batch in
// force.
class BatchLoss {
public:
  BatchLoss(const TransformerModel& model, std::span<const TrainingSample> samples, std::size_t workers)
      : model_(model), samples_(samples), buffers_(std::max<std::size_t>(workers, 1)) {
    for (std::size_t w = 1; w < buffers_.size(); ++w) {
      try {
        threads_.emplace_back([this, w] { work(w); });
      } catch (const std::system_error&) {
        break;  // fewer workers only make it slower
      }
    }
  }

  BatchLoss(const BatchLoss&) = delete;
  BatchLoss& operator=(const BatchLoss&) = delete;

  ~BatchLoss() {
    stop_.store(true);
    ticket_.fetch_add(std::uint64_t{1} << 32);
    ticket_.notify_all();
  }

  // The summed losses of the batch under two sets of weights, plus and
  // minus: 2b passes shared out at once.
  core::Result<std::pair<double, double>> operator()(std::span<const std::size_t> batch, std::span<const double> plus,
                                                     std::span<const double> minus) {
    batch_ = batch;
    plus_ = plus;
    minus_ = minus;
    const std::size_t tasks = 2 * batch.size();
    losses_.assign(tasks, 0.0);
    errors_.assign(tasks, std::nullopt);
    failures_.assign(tasks, nullptr);
    done_.store(0);
    size_.store(tasks);
    ++generation_;
    ticket_.store(generation_ << 32, std::memory_order_release);
    ticket_.notify_all();
    take_samples(generation_, buffers_[0]);
    for (std::size_t d = done_.load(std::memory_order_acquire); d < tasks; d = done_.load(std::memory_order_acquire)) {
      done_.wait(d, std::memory_order_acquire);
    }
    for (std::size_t i = 0; i < tasks; ++i) {
      if (failures_[i]) std::rethrow_exception(failures_[i]);
      if (errors_[i]) return std::unexpected(std::move(*errors_[i]));
    }
    double sum_plus = 0.0, sum_minus = 0.0;
    for (std::size_t i = 0; i < batch.size(); ++i) sum_plus += losses_[i];
    for (std::size_t i = batch.size(); i < tasks; ++i) sum_minus += losses_[i];
    return std::pair{sum_plus, sum_minus};
  }

private:
  void work(std::size_t w) {
    std::uint64_t seen = 0;
    for (;;) {
      const std::uint64_t t = ticket_.load(std::memory_order_acquire);
      if (stop_.load()) return;
      if ((t >> 32) == seen) {
        ticket_.wait(t, std::memory_order_acquire);
        continue;
      }
      seen = t >> 32;
      take_samples(seen, buffers_[w]);
    }
  }

  void take_samples(std::uint64_t generation, ForwardBuffers& buffers) {
    for (;;) {
      std::uint64_t t = ticket_.load(std::memory_order_acquire);
      const std::size_t i = t & 0xffff'ffffu;
      if ((t >> 32) != generation || i >= size_.load()) return;
      if (!ticket_.compare_exchange_weak(t, t + 1, std::memory_order_acq_rel)) continue;
      // Read before the count: once it reaches the size, the caller moves on
      // to the next batch.
      const std::size_t size = losses_.size(), half = batch_.size();
      try {
        auto loss = i < half ? sample_loss(samples_[batch_[i]], buffers, plus_)
                             : sample_loss(samples_[batch_[i - half]], buffers, minus_);
        if (loss) {
          losses_[i] = *loss;
        } else {
          errors_[i] = std::move(loss).error();
        }
      } catch (...) {
        failures_[i] = std::current_exception();
      }
      if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == size) done_.notify_all();
    }
  }

  core::Result<double> sample_loss(const TrainingSample& sample, ForwardBuffers& buffers,
                                   std::span<const double> params) const {
    const auto prediction = QZ_TRY(model_.forward(sample.rows, buffers, params));
    const auto label = static_cast<std::size_t>(sample.label);
    if (label >= prediction.probs.size()) {
      return std::unexpected(core::CoreError::calculation(
          fmt::format("label {} outside the model's {} classes", label, prediction.probs.size())));
    }
    return -std::log(std::max(prediction.probs[label], 1e-12));
  }

  const TransformerModel& model_;
  std::span<const TrainingSample> samples_;
  std::vector<ForwardBuffers> buffers_;  // the calling thread's first
  std::span<const std::size_t> batch_;
  std::span<const double> plus_, minus_;
  std::vector<double> losses_;
  std::vector<std::optional<core::CoreError>> errors_;
  std::vector<std::exception_ptr> failures_;
  std::uint64_t generation_ = 0;
  std::atomic<std::uint64_t> ticket_{0};
  std::atomic<std::size_t> size_{0};
  std::atomic<std::size_t> done_{0};
  std::atomic<bool> stop_{false};
  std::vector<std::jthread> threads_;  // last: joined before the rest goes
};

}  // namespace

std::vector<double> average_true_range(std::span<const core::Candle> candles) {
  constexpr std::size_t period = 14;
  const std::size_t n = candles.size();
  if (n < period) return {};
  std::vector<double> tr(n);
  tr[0] = candles[0].high - candles[0].low;
  for (std::size_t t = 1; t < n; ++t) {
    const double prev = candles[t - 1].close;
    tr[t] = largest({candles[t].high - candles[t].low, std::fabs(candles[t].high - prev),
                     std::fabs(candles[t].low - prev)});
  }
  std::vector<double> atr(n);
  double sum = 0.0;
  for (std::size_t t = 0; t < period; ++t) sum += tr[t];
  atr[period - 1] = sum / static_cast<double>(period);
  for (std::size_t t = period; t < n; ++t) atr[t] = (13.0 * atr[t - 1] + tr[t]) / 14.0;
  std::fill(atr.begin(), atr.begin() + (period - 1), atr[period - 1]);
  return atr;
}

std::vector<Label> make_labels(std::span<const core::Candle> candles, std::span<const double> atr,
                               const TrainingConfig& config) {
  const std::size_t n = candles.size();
  std::vector<Label> labels;
  if (n <= 20) return labels;
  labels.reserve(n - 20);
  for (std::size_t t = 20; t < n; ++t) {
    // No later close inside the candles, or no ATR to measure against.
    if (config.label_horizon >= n - t || t >= atr.size()) {
      labels.push_back(Label::Hold);
      continue;
    }
    const double thr = config.label_atr_mult * atr[t];
    const double move = candles[t + config.label_horizon].close - candles[t].close;
    if (!(thr > 0.0)) {
      labels.push_back(Label::Hold);
    } else if (move > thr) {
      labels.push_back(Label::Buy);
    } else if (move < -thr) {
      labels.push_back(Label::Sell);
    } else {
      labels.push_back(Label::Hold);
    }
  }
  return labels;
}

std::vector<TrainingSample> build_samples(std::span<const FeatureRow> rows, std::span<const Label> labels,
                                          std::size_t window) {
  std::vector<TrainingSample> samples;
  if (window == 0 || rows.size() != labels.size() || rows.size() < window) return samples;
  const std::size_t windows = rows.size() - window + 1;
  const std::size_t first = windows > kMaxTrainingSamples ? windows - kMaxTrainingSamples : 0;
  samples.reserve(windows - first);
  for (std::size_t k = first; k < windows; ++k) {
    samples.push_back(TrainingSample{std::vector<FeatureRow>(rows.begin() + k, rows.begin() + k + window),
                                     labels[k + window - 1]});
  }
  return samples;
}

std::vector<TrainingSample> training_samples(std::span<const core::Candle> candles, const TrainingConfig& config) {
  const auto rows = extract_features(candles);
  if (!rows) return {};
  const auto atr = average_true_range(candles);
  const auto labels = make_labels(candles, atr, config);
  return build_samples(*rows, labels, config.window);
}

std::size_t default_training_workers() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
}

core::Result<void> train_spsa(TransformerModel& model, std::span<const TrainingSample> samples,
                              const TrainingConfig& config, RandomSource& random, std::size_t workers) {
  const std::span<double> params = model.params();
  const std::size_t count = params.size(), total = samples.size();
  if (total == 0) return {};
  const std::size_t batch_size = std::max<std::size_t>(config.batch_size, 1);
  const double c = config.perturbation, c2 = 2.0 * c;

  BatchLoss loss(model, samples, workers);
  std::vector<std::size_t> order(total);
  std::vector<double> g(count), delta(count), plus(count), minus(count);
  for (std::size_t epoch = 0; epoch < config.epochs; ++epoch) {
    std::iota(order.begin(), order.end(), std::size_t{0});
    for (std::size_t i = total - 1; i >= 1; --i) std::swap(order[i], order[random.index(i)]);

    for (std::size_t start = 0; start < total; start += batch_size) {
      const std::span<const std::size_t> batch =
          std::span<const std::size_t>(order).subspan(start, std::min(batch_size, total - start));
      const auto b = static_cast<double>(batch.size());
      std::fill(g.begin(), g.end(), 0.0);
      for (std::size_t rep = 0; rep < config.perturbations_per_batch; ++rep) {
        for (double& d : delta) d = random.sign();
        // params + cD, then - 2cD, then + cD, each step on the one before;
        // the two perturbed points are kept so that both sums run at once.
        for (std::size_t i = 0; i < count; ++i) plus[i] = params[i] + c * delta[i];
        for (std::size_t i = 0; i < count; ++i) minus[i] = plus[i] - c2 * delta[i];
        for (std::size_t i = 0; i < count; ++i) params[i] = minus[i] + c * delta[i];
        const auto [loss_plus, loss_minus] = QZ_TRY(loss(batch, plus, minus));
        const double s = (loss_plus / b - loss_minus / b) / c2;
        for (std::size_t i = 0; i < count; ++i) g[i] = g[i] + s * delta[i];
      }
      if (config.perturbations_per_batch > 0) {
        const double inv = 1.0 / static_cast<double>(config.perturbations_per_batch);
        for (double& x : g) x = x * inv;
      }
      double squares = 0.0;
      for (double x : g) squares += x * x;
      const double norm = std::sqrt(squares);
      if (norm > 1.0) {
        const double inv = 1.0 / norm;
        for (double& x : g) x = x * inv;
      }
      for (std::size_t i = 0; i < count; ++i) params[i] = params[i] - config.learning_rate * g[i];
    }
  }
  return {};
}

std::size_t training_candle_count(std::size_t n) {
  // floor(4n / 5) without overflowing 4n.
  return n / 5 * 4 + n % 5 * 4 / 5;
}

std::size_t candles_to_train(std::size_t window) {
  std::size_t scaled = 0;
  if (__builtin_add_overflow(window, std::size_t{20}, &scaled) || __builtin_mul_overflow(scaled, std::size_t{5}, &scaled) ||
      __builtin_add_overflow(scaled, std::size_t{3}, &scaled)) {
    return std::numeric_limits<std::size_t>::max();
  }
  return scaled / 4;
}

std::string too_few_candles_to_train(std::size_t window, std::size_t n) {
  return fmt::format("transformer: too few candles to train (need {} for window {}, got {})", candles_to_train(window),
                     window, n);
}

core::Result<BuiltModel> build_trained_model(std::span<const core::Candle> candles, const TransformerConfig& shape,
                                             const TrainingConfig& training, RandomSource& random,
                                             std::size_t workers) {
  const std::size_t trained_on = training_candle_count(candles.size());
  const auto samples = training_samples(candles.first(trained_on), training);
  if (samples.empty()) {
    return std::unexpected(core::CoreError::insufficient_data(too_few_candles_to_train(training.window, candles.size())));
  }
  BuiltModel built{TransformerModel(shape, random), trained_on};
  QZ_TRY(train_spsa(built.model, samples, training, random, workers));
  return built;
}

}  // namespace qz::transformer

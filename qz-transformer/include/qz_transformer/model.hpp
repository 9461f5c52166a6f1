#pragma once

// A very small encoder-only transformer over a window of feature rows,
// giving the probabilities of Buy, Sell and Hold. All weights live in one
// flat list so that training can perturb and update them as one vector.

#include "qz_transformer/features.hpp"
#include "qz_transformer/random.hpp"
#include "qz_transformer/tensor.hpp"

#include "qz_core/error.hpp"

#include <cstddef>
#include <span>
#include <vector>

namespace qz::transformer {

struct TransformerConfig {
  std::size_t n_features = 10;
  std::size_t d_model = 16;
  std::size_t n_heads = 2;
  std::size_t d_ff = 32;
  std::size_t n_layers = 1;
  std::size_t seq_len = 30;
  std::size_t n_classes = 3;
};

struct TransformerPrediction {
  std::vector<double> probs{};  // class order: Buy, Sell, Hold
  std::size_t class_index = 0;
  double confidence = 0.0;  // probs[class_index]
};

// GELU in its tanh form.
double gelu(double x);

// The index of the largest probability; of equal ones the later class wins
// (a Buy-Hold tie is Hold). A NaN never wins; when every one is NaN, the last
// class (Hold).
std::size_t choose_class(std::span<const double> probs);

// The buffers of one forward pass, kept between passes so that a pass
// allocates nothing once they have grown. One per thread.
struct ForwardBuffers {
  Tensor x, h, a, q, k, v, kt, scores, c, t, f, pooled, logits;
};

class TransformerModel {
public:
  // Every parameter, biases and layer-norm gains included, drawn uniformly
  // from [-a, a) with a = sqrt(6 / (2 d_model)), in layout order.
  TransformerModel(const TransformerConfig& config, RandomSource& random);

  // input W (n_features x d_model), b; per layer: gain, offset, W_q, b_q,
  // W_k, b_k, W_v, b_v, W_o, b_o, gain, offset, W_1, b_1, W_2, b_2; head
  // W (d_model x n_classes), b. 2,451 for the registry's shape.
  static std::size_t parameter_count(const TransformerConfig& config);
  static double init_bound(const TransformerConfig& config);

  const TransformerConfig& config() const { return config_; }
  std::span<double> params() { return params_; }
  std::span<const double> params() const { return params_; }

  // The newest seq_len rows (oldest first) go to the bottom of the input,
  // zero rows above them; the pooling averages the real rows only.
  core::Result<TransformerPrediction> forward(std::span<const FeatureRow> rows) const;
  core::Result<TransformerPrediction> forward(std::span<const FeatureRow> rows, ForwardBuffers& buffers) const;
  // The same pass with other weights in this model's layout (training
  // evaluates two perturbed copies at once).
  core::Result<TransformerPrediction> forward(std::span<const FeatureRow> rows, ForwardBuffers& buffers,
                                              std::span<const double> params) const;

private:
  TransformerConfig config_;
  std::vector<double> params_;
  Tensor positions_;  // seq_len x d_model sinusoids, fixed for the model's life
};

}  // namespace qz::transformer

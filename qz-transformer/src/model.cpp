/*
 * Keeps a transformer classifier as one flat parameter list and runs it forward. A window of
 * feature rows is padded in front, projected to d_model, given positions, passed through the
 * layers, averaged over its real rows and turned into class probabilities. Cursor hands out the
 * weights in layout order, so parameter_count and the order of takes in forward must change
 * together. A pass writes its intermediate results to ForwardBuffers, so concurrent passes need
 * separate buffers.
 */
#include "qz_transformer/model.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace qz::transformer {

namespace {

// Walks the flat parameter list in layout order.
class Cursor {
public:
  // Keeps a bare pointer and checks no bounds; the size check at the start of forward is what
  // holds it inside the list. The views point into that list, so it must outlive them.
  explicit Cursor(std::span<const double> params) : next_(params.data()) {}

  MatrixView matrix(std::size_t rows, std::size_t cols) {
    const MatrixView m = MatrixView::dense(next_, rows, cols);
    next_ += rows * cols;
    return m;
  }
  std::span<const double> vector(std::size_t n) {
    const std::span<const double> v(next_, n);
    next_ += n;
    return v;
  }

private:
  const double* next_;
};

// angle = p / 10000^(2 floor(i / 2) / d_model): sin in even columns, cos in odd.
Tensor position_table(std::size_t seq_len, std::size_t d_model) {
  Tensor table = Tensor::zeros(seq_len, d_model);
  for (std::size_t p = 0; p < seq_len; ++p) {
    double* row = table.row_data(p);
    for (std::size_t i = 0; i < d_model; ++i) {
      // Columns 2j and 2j + 1 share one frequency: with d_model 4, columns 0 and 1 divide p by 1,
      // columns 2 and 3 by 100.
      const double exponent = static_cast<double>(2 * (i / 2)) / static_cast<double>(d_model);
      const double angle = static_cast<double>(p) / std::pow(10000.0, exponent);
      row[i] = i % 2 == 0 ? std::sin(angle) : std::cos(angle);
    }
  }
  return table;
}

core::Result<void> dense(MatrixView in, MatrixView weights, std::span<const double> bias, Tensor& out) {
  QZ_TRY(matmul_into(in, weights, out));
  return add_row_in_place(out, bias);
}

// Multi-head self-attention of q, k, v into c (seq x d_model), without a
// mask: every row attends to every row, zero rows included.
void attention(ForwardBuffers& b, std::size_t n_heads) {
  const std::size_t seq = b.q.rows(), d = b.q.cols(), hd = d / n_heads;
  const double scale = 1.0 / std::sqrt(static_cast<double>(hd));
  b.c.assign_zeros(seq, d);
  b.scores.assign_zeros(seq, seq);
  for (std::size_t h = 0; h < n_heads; ++h) {
    const std::size_t first = h * hd;
    // K_h transposed, so that the scores run along contiguous rows.
    b.kt.assign_zeros(hd, seq);
    for (std::size_t j = 0; j < seq; ++j) {
      const double* kj = b.k.row_data(j) + first;
      for (std::size_t kk = 0; kk < hd; ++kk) b.kt.row_data(kk)[j] = kj[kk];
    }
    multiply(b.q.view().columns(first, hd), b.kt, b.scores.data().data(), seq);
    for (double& s : b.scores.data()) s *= scale;  // on each finished dot product
    softmax_rows_in_place(b.scores);
    // Each head fills its own hd columns of c: with d 8 and 2 heads, head 1 starts at column 4 and
    // the stride of 8 steps over head 0's.
    multiply(b.scores, b.v.view().columns(first, hd), b.c.data().data() + first, d);
  }
}

}  // namespace

double gelu(double x) { return (x * 0.5) * (1.0 + std::tanh(0.7978845608028654 * (x + 0.044715 * (x * x * x)))); }

// A best equal to the size means nothing found yet. NaN entries are skipped and a tie goes to the
// later index, so {0.4, 0.4, 0.2} gives 1. When all are NaN the last class is returned, and 0 for
// an empty list.
std::size_t choose_class(std::span<const double> probs) {
  std::size_t best = probs.size();
  for (std::size_t i = 0; i < probs.size(); ++i) {
    if (std::isnan(probs[i])) continue;
    if (best == probs.size() || probs[i] >= probs[best]) best = i;
  }
  if (best == probs.size()) return probs.empty() ? 0 : probs.size() - 1;
  return best;
}

std::size_t TransformerModel::parameter_count(const TransformerConfig& c) {
  const std::size_t d = c.d_model;
  // Four d x d matrices with their biases and four norm vectors make 4d(d + 2); the rest is the
  // feed-forward pair. With d 4 and d_ff 8 that is 96 + 64 + 8 + 4 = 172.
  const std::size_t layer = 4 * d * (d + 2) + 2 * d * c.d_ff + c.d_ff + d;
  return c.n_features * d + d + c.n_layers * layer + d * c.n_classes + c.n_classes;
}

double TransformerModel::init_bound(const TransformerConfig& c) {
  // Glorot's uniform bound with d_model as both fans; d_model 12 gives sqrt(6 / 24) = 0.5. The
  // constructor uses it for every parameter, biases and norm gains included.
  return std::sqrt(6.0 / static_cast<double>(c.d_model + c.d_model));
}

TransformerModel::TransformerModel(const TransformerConfig& config, RandomSource& random)
    : config_(config), params_(parameter_count(config)), positions_(position_table(config.seq_len, config.d_model)) {
  const double a = init_bound(config);
  for (double& p : params_) p = random.uniform(a);
}

core::Result<TransformerPrediction> TransformerModel::forward(std::span<const FeatureRow> rows) const {
  ForwardBuffers buffers;
  return forward(rows, buffers);
}

core::Result<TransformerPrediction> TransformerModel::forward(std::span<const FeatureRow> rows,
                                                              ForwardBuffers& buffers) const {
  return forward(rows, buffers, params_);
}

core::Result<TransformerPrediction> TransformerModel::forward(std::span<const FeatureRow> rows, ForwardBuffers& b,
                                                              std::span<const double> params) const {
  if (params.size() != params_.size()) {
    return std::unexpected(core::CoreError::calculation(
        fmt::format("parameter count mismatch: {} for a model of {}", params.size(), params_.size())));
  }
  const TransformerConfig& cfg = config_;
  if (cfg.n_heads == 0) return std::unexpected(core::CoreError::calculation("attention needs at least one head"));
  const std::size_t seq = cfg.seq_len, d = cfg.d_model;
  // With more rows than seq the newest are kept; with fewer, zero rows go in front: 10 rows at seq
  // 30 land in rows 20 to 29.
  const std::size_t m = std::min(rows.size(), seq), offset = seq - m;

  b.x.assign_zeros(seq, kFeatureCount);
  for (std::size_t r = 0; r < m; ++r) {
    const FeatureRow& in = rows[rows.size() - m + r];
    std::copy(in.begin(), in.end(), b.x.row_data(offset + r));
  }

  Cursor p(params);
  const auto w_in = p.matrix(cfg.n_features, d);
  const auto b_in = p.vector(d);
  QZ_TRY(dense(b.x, w_in, b_in, b.h));
  QZ_TRY(add_in_place(b.h, positions_));

  for (std::size_t layer = 0; layer < cfg.n_layers; ++layer) {
    // One declaration per block: the layout order is the order taken.
    const auto g1 = p.vector(d);
    const auto c1 = p.vector(d);
    const auto wq = p.matrix(d, d);
    const auto bq = p.vector(d);
    const auto wk = p.matrix(d, d);
    const auto bk = p.vector(d);
    const auto wv = p.matrix(d, d);
    const auto bv = p.vector(d);
    const auto wo = p.matrix(d, d);
    const auto bo = p.vector(d);
    const auto g2 = p.vector(d);
    const auto c2 = p.vector(d);
    const auto w1 = p.matrix(d, cfg.d_ff);
    const auto b1 = p.vector(cfg.d_ff);
    const auto w2 = p.matrix(cfg.d_ff, d);
    const auto b2 = p.vector(d);

    // Each half normalises h into a, transforms that and adds the result back to h. The second
    // half reuses a and t, so the first sum must be done before it starts.
    QZ_TRY(layer_norm_into(b.h, g1, c1, b.a));
    QZ_TRY(dense(b.a, wq, bq, b.q));
    QZ_TRY(dense(b.a, wk, bk, b.k));
    QZ_TRY(dense(b.a, wv, bv, b.v));
    attention(b, cfg.n_heads);
    QZ_TRY(dense(b.c, wo, bo, b.t));
    QZ_TRY(add_in_place(b.h, b.t));

    QZ_TRY(layer_norm_into(b.h, g2, c2, b.a));
    QZ_TRY(dense(b.a, w1, b1, b.f));
    for (double& x : b.f.data()) x = gelu(x);
    QZ_TRY(dense(b.f, w2, b2, b.t));
    QZ_TRY(add_in_place(b.h, b.t));
  }

  // Only the rows that hold real input are averaged.
  b.pooled.assign_zeros(1, d);
  double* pooled = b.pooled.row_data(0);
  for (std::size_t r = offset; r < seq; ++r) {
    const double* hr = b.h.row_data(r);
    for (std::size_t j = 0; j < d; ++j) pooled[j] += hr[j];
  }
  // Without input rows the sum stays zero, so the logits are the head's bias alone and 0 / 0 is
  // avoided.
  if (m > 0) {
    for (std::size_t j = 0; j < d; ++j) pooled[j] /= static_cast<double>(m);
  }

  const auto w_head = p.matrix(d, cfg.n_classes);
  const auto b_head = p.vector(cfg.n_classes);
  QZ_TRY(dense(b.pooled, w_head, b_head, b.logits));
  TransformerPrediction out;
  out.probs.assign(b.logits.data().begin(), b.logits.data().end());
  // Input and output can share one span because softmax takes the maximum before its first write
  // and reads each value before overwriting it.
  softmax(out.probs, out.probs);
  out.class_index = choose_class(out.probs);
  out.confidence =
      out.class_index < out.probs.size() ? out.probs[out.class_index] : std::numeric_limits<double>::quiet_NaN();
  return out;
}

}  // namespace qz::transformer

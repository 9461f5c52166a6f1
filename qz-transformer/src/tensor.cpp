#include "qz_transformer/tensor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace qz::transformer {

namespace {

core::Result<void> shape_error(std::string text) { return std::unexpected(core::CoreError::calculation(std::move(text))); }

// rows x cols, saturating: a shape too large to hold fails the allocation
// instead of wrapping to a small buffer.
std::size_t element_count(std::size_t rows, std::size_t cols) {
  std::size_t count = 0;
  if (__builtin_mul_overflow(rows, cols, &count)) return std::numeric_limits<std::size_t>::max();
  return count;
}

core::Result<void> check_block(MatrixView t, std::size_t first, std::size_t count) {
  if (first > t.cols || count > t.cols - first) {
    return shape_error(fmt::format("column block out of range: {} columns from {} of {}x{}", count, first, t.rows, t.cols));
  }
  return {};
}

}  // namespace

Tensor Tensor::zeros(std::size_t rows, std::size_t cols) {
  Tensor t;
  t.assign_zeros(rows, cols);
  return t;
}

core::Result<Tensor> Tensor::from(std::vector<double> data, std::size_t rows, std::size_t cols) {
  if (data.size() != element_count(rows, cols)) {
    return std::unexpected(core::CoreError::calculation(
        fmt::format("tensor data length mismatch: {} values for {}x{}", data.size(), rows, cols)));
  }
  Tensor t;
  t.data_ = std::move(data);
  t.rows_ = rows;
  t.cols_ = cols;
  return t;
}

void Tensor::assign_zeros(std::size_t rows, std::size_t cols) {
  data_.assign(element_count(rows, cols), 0.0);
  rows_ = rows;
  cols_ = cols;
}

core::Result<double> Tensor::at(std::size_t r, std::size_t c) const {
  if (r >= rows_ || c >= cols_) {
    return std::unexpected(
        core::CoreError::calculation(fmt::format("tensor index out of range: ({}, {}) in {}x{}", r, c, rows_, cols_)));
  }
  return data_[r * cols_ + c];
}

core::Result<void> Tensor::set(std::size_t r, std::size_t c, double value) {
  if (r >= rows_ || c >= cols_) {
    return shape_error(fmt::format("tensor index out of range: ({}, {}) in {}x{}", r, c, rows_, cols_));
  }
  data_[r * cols_ + c] = value;
  return {};
}

core::Result<std::span<const double>> Tensor::row(std::size_t r) const {
  if (r >= rows_) {
    return std::unexpected(
        core::CoreError::calculation(fmt::format("tensor row out of range: {} in {}x{}", r, rows_, cols_)));
  }
  return std::span<const double>(data_).subspan(r * cols_, cols_);
}

namespace {

// Four doubles side by side; arithmetic on it is lane by lane, each lane
// rounded as the scalar operation is (no contraction in this target), so the
// AVX2 clone below and the plain one give the same bits.
typedef double Quad __attribute__((vector_size(32)));

// Eight sums of one row of the product, kept in registers. (Quads never
// pass through a call: everything here is inlined into the clones.)
struct Sums {
  Quad low{}, high{};

  // Adds x times the eight values at b.
  [[gnu::always_inline]] inline void add(double x, const double* b) {
    Quad b_low, b_high;
    std::memcpy(&b_low, b, sizeof b_low);
    std::memcpy(&b_high, b + 4, sizeof b_high);
    const Quad xx = {x, x, x, x};
    low += xx * b_low;
    high += xx * b_high;
  }
  [[gnu::always_inline]] inline void store(double* out) const {
    std::memcpy(out, &low, sizeof low);
    std::memcpy(out + 4, &high, sizeof high);
  }
};

// Up to four rows by 8 columns of the product, the sums held in registers
// while k runs: each element still gathers its products from 0.0 in
// increasing k, exactly as the textbook loop does, but the loads of b are
// shared by the rows and go through vector registers, and the rows' sums
// are independent chains the processor overlaps.
template <std::size_t Rows>
[[gnu::always_inline]] inline void product_block(MatrixView a, std::size_t i, MatrixView b, std::size_t j,
                                                 double* out, std::size_t out_stride) {
  Sums s0, s1, s2, s3;
  for (std::size_t k = 0; k < a.cols; ++k) {
    const double* bk = b.row(k) + j;
    s0.add(a(i, k), bk);
    if constexpr (Rows > 1) s1.add(a(i + 1, k), bk);
    if constexpr (Rows > 2) s2.add(a(i + 2, k), bk);
    if constexpr (Rows > 3) s3.add(a(i + 3, k), bk);
  }
  s0.store(out + i * out_stride + j);
  if constexpr (Rows > 1) s1.store(out + (i + 1) * out_stride + j);
  if constexpr (Rows > 2) s2.store(out + (i + 2) * out_stride + j);
  if constexpr (Rows > 3) s3.store(out + (i + 3) * out_stride + j);
}

template <std::size_t Rows>
[[gnu::always_inline]] inline void product_rows(MatrixView a, std::size_t i, MatrixView b, double* out,
                                                std::size_t out_stride, std::size_t full) {
  for (std::size_t j = 0; j < full; j += 8) product_block<Rows>(a, i, b, j, out, out_stride);
}

// The columns left over after the blocks of 8, one element at a time.
[[gnu::always_inline]] inline void product_rest(MatrixView a, std::size_t i, MatrixView b, std::size_t j, double* out, std::size_t out_stride) {
  for (; j < b.cols; ++j) {
    double sum = 0.0;
    for (std::size_t k = 0; k < a.cols; ++k) sum += a(i, k) * b(k, j);
    out[i * out_stride + j] = sum;
  }
}

}  // namespace

// Most of a forward pass is spent here: where the processor has AVX2 the
// same loops run on its wider registers.
[[gnu::target_clones("avx2", "default")]] void multiply(MatrixView a, MatrixView b, double* out,
                                                         std::size_t out_stride) {
  const std::size_t full = b.cols - b.cols % 8;
  std::size_t i = 0;
  for (; i + 4 <= a.rows; i += 4) product_rows<4>(a, i, b, out, out_stride, full);
  switch (a.rows - i) {
    case 3: product_rows<3>(a, i, b, out, out_stride, full); break;
    case 2: product_rows<2>(a, i, b, out, out_stride, full); break;
    case 1: product_rows<1>(a, i, b, out, out_stride, full); break;
    default: break;
  }
  for (std::size_t r = 0; r < a.rows; ++r) product_rest(a, r, b, full, out, out_stride);
}

core::Result<void> matmul_into(MatrixView a, MatrixView b, Tensor& out) {
  if (a.cols != b.rows) {
    return shape_error(fmt::format("matmul dimension mismatch: {}x{} @ {}x{}", a.rows, a.cols, b.rows, b.cols));
  }
  out.assign_zeros(a.rows, b.cols);
  multiply(a, b, out.data().data(), b.cols);
  return {};
}

core::Result<void> add_row_in_place(Tensor& t, std::span<const double> bias) {
  if (bias.size() != t.cols()) {
    return shape_error(fmt::format("add_row bias length mismatch: {} values for {}x{}", bias.size(), t.rows(), t.cols()));
  }
  for (std::size_t i = 0; i < t.rows(); ++i) {
    double* __restrict r = t.row_data(i);
    for (std::size_t j = 0; j < bias.size(); ++j) r[j] += bias[j];
  }
  return {};
}

core::Result<void> layer_norm_into(MatrixView t, std::span<const double> gamma, std::span<const double> beta,
                                   Tensor& out) {
  if (gamma.size() != t.cols) {
    return shape_error(fmt::format("layer_norm gain length mismatch: {} values for {}x{}", gamma.size(), t.rows, t.cols));
  }
  if (beta.size() != t.cols) {
    return shape_error(fmt::format("layer_norm offset length mismatch: {} values for {}x{}", beta.size(), t.rows, t.cols));
  }
  out.assign_zeros(t.rows, t.cols);
  const auto n = static_cast<double>(t.cols);
  for (std::size_t i = 0; i < t.rows; ++i) {
    const double* x = t.row(i);
    double sum = 0.0;
    for (std::size_t j = 0; j < t.cols; ++j) sum += x[j];
    const double mean = sum / n;
    double squares = 0.0;
    for (std::size_t j = 0; j < t.cols; ++j) {
      const double d = x[j] - mean;
      squares += d * d;
    }
    const double inv = 1.0 / std::sqrt(squares / n + 0.00001);
    double* __restrict o = out.row_data(i);
    for (std::size_t j = 0; j < t.cols; ++j) o[j] = beta[j] + gamma[j] * ((x[j] - mean) * inv);
  }
  return {};
}

namespace {

// out[j] / sum: correctly rounded in any lane width, so AVX2 may do four.
[[gnu::target_clones("avx2", "default")]] void divide(double* out, std::size_t n, double sum) {
  for (std::size_t j = 0; j < n; ++j) out[j] /= sum;
}

[[gnu::always_inline]] inline void softmax_row(const double* values, double* out, std::size_t n) {
  double m = -std::numeric_limits<double>::infinity();
  for (std::size_t j = 0; j < n; ++j) {
    if (values[j] > m) m = values[j];  // false for NaN, which so takes no part
  }
  double sum = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    out[j] = std::exp(values[j] - m);
    sum += out[j];
  }
  divide(out, n, sum);
}

}  // namespace

void softmax(std::span<const double> values, std::span<double> out) { softmax_row(values.data(), out.data(), values.size()); }

void softmax_rows_in_place(Tensor& t) {
  for (std::size_t i = 0; i < t.rows(); ++i) softmax_row(t.row_data(i), t.row_data(i), t.cols());
}

core::Result<void> add_in_place(Tensor& a, MatrixView b) {
  if (a.rows() != b.rows || a.cols() != b.cols) {
    return shape_error(fmt::format("add shape mismatch: {}x{} + {}x{}", a.rows(), a.cols(), b.rows, b.cols));
  }
  for (std::size_t i = 0; i < b.rows; ++i) {
    double* __restrict x = a.row_data(i);
    const double* y = b.row(i);
    for (std::size_t j = 0; j < b.cols; ++j) x[j] += y[j];
  }
  return {};
}

namespace {

Tensor copy_of(MatrixView t) {
  Tensor out = Tensor::zeros(t.rows, t.cols);
  for (std::size_t r = 0; r < t.rows; ++r) std::copy(t.row(r), t.row(r) + t.cols, out.row_data(r));
  return out;
}

}  // namespace

core::Result<Tensor> Tensor::matmul(MatrixView a, MatrixView b) {
  Tensor out;
  QZ_TRY(matmul_into(a, b, out));
  return out;
}

core::Result<Tensor> Tensor::add_row(MatrixView t, std::span<const double> bias) {
  Tensor out = copy_of(t);
  QZ_TRY(add_row_in_place(out, bias));
  return out;
}

core::Result<Tensor> Tensor::layer_norm(MatrixView t, std::span<const double> gamma, std::span<const double> beta) {
  Tensor out;
  QZ_TRY(layer_norm_into(t, gamma, beta, out));
  return out;
}

Tensor Tensor::softmax_rows(MatrixView t) {
  Tensor out = copy_of(t);
  softmax_rows_in_place(out);
  return out;
}

core::Result<Tensor> Tensor::add(MatrixView a, MatrixView b) {
  Tensor out = copy_of(a);
  QZ_TRY(add_in_place(out, b));
  return out;
}

Tensor Tensor::transpose(MatrixView t) {
  Tensor out = zeros(t.cols, t.rows);
  for (std::size_t r = 0; r < t.rows; ++r) {
    for (std::size_t c = 0; c < t.cols; ++c) out.data_[c * t.rows + r] = t(r, c);
  }
  return out;
}

core::Result<Tensor> Tensor::columns(MatrixView t, std::size_t first, std::size_t count) {
  QZ_TRY(check_block(t, first, count));
  Tensor out = zeros(t.rows, count);
  for (std::size_t r = 0; r < t.rows; ++r) {
    for (std::size_t c = 0; c < count; ++c) out.data_[r * count + c] = t(r, first + c);
  }
  return out;
}

core::Result<Tensor> Tensor::with_columns(MatrixView dest, std::size_t first, MatrixView block) {
  QZ_TRY(check_block(dest, first, block.cols));
  if (block.rows != dest.rows) {
    return std::unexpected(core::CoreError::calculation(
        fmt::format("column block row mismatch: {}x{} into {}x{}", block.rows, block.cols, dest.rows, dest.cols)));
  }
  Tensor out = copy_of(dest);
  for (std::size_t r = 0; r < block.rows; ++r) {
    for (std::size_t c = 0; c < block.cols; ++c) out.data_[r * dest.cols + first + c] = block(r, c);
  }
  return out;
}

Tensor Tensor::scale(MatrixView t, double factor) {
  Tensor out = copy_of(t);
  for (double& x : out.data_) x *= factor;
  return out;
}

Tensor Tensor::map(MatrixView t, double (*f)(double)) {
  Tensor out = copy_of(t);
  for (double& x : out.data_) x = f(x);
  return out;
}

}  // namespace qz::transformer

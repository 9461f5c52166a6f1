#pragma once

// The small dense matrix the transformer computes on: f64, row-major,
// element (r, c) at r * cols + c. The operations that return a Tensor leave
// their inputs untouched; the *_into forms write into a caller's tensor so a
// forward pass can reuse its buffers, and give the same values to the last
// bit (each element is summed in the same order either way).
//
// A shape that does not fit is an error value carrying its text, never an
// abort: the shapes come from a configuration, and a wrong one must end one
// analysis, not the process.

#include "qz_core/error.hpp"

#include <cstddef>
#include <span>
#include <vector>

namespace qz::transformer {

// A read-only matrix over storage someone else owns: a Tensor, a block of a
// model's flat parameter list, or a block of columns of either. Rows are
// stride values apart.
struct MatrixView {
  const double* data = nullptr;
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::size_t stride = 0;

  static MatrixView dense(const double* data, std::size_t rows, std::size_t cols) { return {data, rows, cols, cols}; }
  const double* row(std::size_t r) const { return data + r * stride; }
  double operator()(std::size_t r, std::size_t c) const { return data[r * stride + c]; }
  // Columns first .. first + count - 1; the caller checks the range.
  MatrixView columns(std::size_t first, std::size_t count) const { return {data + first, rows, count, stride}; }
};

class Tensor {
public:
  Tensor() = default;

  static Tensor zeros(std::size_t rows, std::size_t cols);
  // Fails unless the list holds exactly rows x cols values.
  static core::Result<Tensor> from(std::vector<double> data, std::size_t rows, std::size_t cols);

  std::size_t rows() const { return rows_; }
  std::size_t cols() const { return cols_; }
  std::span<const double> data() const { return data_; }
  std::span<double> data() { return data_; }
  MatrixView view() const { return MatrixView::dense(data_.data(), rows_, cols_); }
  operator MatrixView() const { return view(); }

  // Bounds-checked access.
  core::Result<double> at(std::size_t r, std::size_t c) const;
  core::Result<void> set(std::size_t r, std::size_t c, double value);
  core::Result<std::span<const double>> row(std::size_t r) const;

  // Unchecked access for loops that have checked their shapes.
  double* row_data(std::size_t r) { return data_.data() + r * cols_; }
  const double* row_data(std::size_t r) const { return data_.data() + r * cols_; }

  // rows x cols of zeros, keeping the storage it already has.
  void assign_zeros(std::size_t rows, std::size_t cols);

  // a.rows x b.cols; element (i, j) summed from 0.0 in increasing k.
  static core::Result<Tensor> matmul(MatrixView a, MatrixView b);
  // bias[j] added to column j of every row.
  static core::Result<Tensor> add_row(MatrixView t, std::span<const double> bias);
  // Per row: population variance, beta[j] + gamma[j] * ((x - mean) * inv).
  static core::Result<Tensor> layer_norm(MatrixView t, std::span<const double> gamma, std::span<const double> beta);
  // Per row; NaN takes no part in the maximum.
  static Tensor softmax_rows(MatrixView t);
  static core::Result<Tensor> add(MatrixView a, MatrixView b);
  static Tensor transpose(MatrixView t);
  // Columns first .. first + count - 1.
  static core::Result<Tensor> columns(MatrixView t, std::size_t first, std::size_t count);
  // A copy of dest with block written over its columns from first on.
  static core::Result<Tensor> with_columns(MatrixView dest, std::size_t first, MatrixView block);
  static Tensor scale(MatrixView t, double factor);
  static Tensor map(MatrixView t, double (*f)(double));

private:
  std::vector<double> data_{};
  std::size_t rows_ = 0;
  std::size_t cols_ = 0;
};

// The buffer-reusing forms. out must not share storage with an input.
core::Result<void> matmul_into(MatrixView a, MatrixView b, Tensor& out);
core::Result<void> add_row_in_place(Tensor& t, std::span<const double> bias);
core::Result<void> layer_norm_into(MatrixView t, std::span<const double> gamma, std::span<const double> beta,
                                   Tensor& out);
void softmax_rows_in_place(Tensor& t);
core::Result<void> add_in_place(Tensor& a, MatrixView b);

// One row's softmax over values, written to out (which may be values).
void softmax(std::span<const double> values, std::span<double> out);

// The product a x b written to out (rows out_stride values apart), without
// shape checks: a.cols must equal b.rows. The kernel of matmul_into, for
// callers that multiply blocks of columns in place.
void multiply(MatrixView a, MatrixView b, double* out, std::size_t out_stride);

}  // namespace qz::transformer

/*
 * Checks a row-major matrix of doubles: products, layer normalisation, softmax, element access and
 * column blocks, plus the texts of refused calls. The tests build inputs through make and flatten
 * results through values, so a comparison covers both the length and the contents of a result.
 * Failing operations hand back a result object, so a test asserts success before it dereferences
 * one. Expected values are mostly compared exactly; a small tolerance appears only where a root or
 * logarithm enters. The last test compares the allocating operations with the forms that write
 * into a caller's buffer.
 */
#include "qz_transformer/tensor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

using namespace qz::transformer;

namespace {

// A refused shape records a test failure and yields a default tensor, so the calling test carries
// on without reading a value that is not there.
Tensor make(std::vector<double> data, std::size_t rows, std::size_t cols) {
  auto t = Tensor::from(std::move(data), rows, cols);
  EXPECT_TRUE(t.has_value());
  return t.value_or(Tensor());
}

std::vector<double> values(const Tensor& t) { return {t.data().begin(), t.data().end()}; }

// A call that unexpectedly succeeds turns into the text "no error", so the comparison with the
// expected message fails without asking a successful result for its error.
std::string error_of(const qz::core::Result<Tensor>& r) { return r ? "no error" : r.error().detail(); }

TEST(Tensor, Matmul) {
  struct Row {
    const char* name;
    Tensor a, b;
    std::vector<double> expected;
    std::size_t rows, cols;
  };
  // The first entry of the first product is 1*5 + 2*7 = 19. With an empty inner dimension the 2x3
  // result still exists, and its six entries are empty sums, hence 0.
  const Row rows[] = {
      {"2x2 by 2x2", make({1, 2, 3, 4}, 2, 2), make({5, 6, 7, 8}, 2, 2), {19, 22, 43, 50}, 2, 2},
      {"row by column", make({1, 2, 3}, 1, 3), make({4, 5, 6}, 3, 1), {32}, 1, 1},
      // Summed from 0.0 in increasing k: 1e16 + 1 rounds back to 1e16, the
      // third product cancels it and the last adds 1 (pairwise sums give 0).
      {"summation order", make({1e16, 1, -1e16, 1}, 1, 4), make({1, 1, 1, 1}, 4, 1), {1}, 1, 1},
      {"no rows", Tensor::zeros(0, 3), make({1, 2, 3, 4, 5, 6}, 3, 2), {}, 0, 2},
      {"empty inner dimension", Tensor::zeros(2, 0), Tensor::zeros(0, 3), {0, 0, 0, 0, 0, 0}, 2, 3},
  };
  for (const auto& row : rows) {
    const auto product = Tensor::matmul(row.a, row.b);
    // ASSERT leaves the test before product is dereferenced below. The streamed message is
    // evaluated only on failure, so error() is not called on a success.
    ASSERT_TRUE(product) << row.name << ": " << product.error().detail();
    EXPECT_EQ(product->rows(), row.rows) << row.name;
    EXPECT_EQ(product->cols(), row.cols) << row.name;
    EXPECT_EQ(values(*product), row.expected) << row.name;
  }
}

TEST(Tensor, ShapeErrorsAreValuesWithTheirText) {
  const Tensor a23 = make({1, 2, 3, 4, 5, 6}, 2, 3);
  const Tensor a32 = make({1, 2, 3, 4, 5, 6}, 3, 2);
  const std::vector<double> three{1, 1, 1}, two{1, 1};
  struct Row {
    const char* name;
    qz::core::Result<Tensor> result;
    const char* expected;
  };
  // For columns the numbers are first column, then count: 2 from 2 would end at 4 of 3. The 3x2
  // block placed at column 2 is wrong in both height and width, and the expected text fixes that
  // the column range is reported first. At column 0 its width fits, leaving only the height to
  // refuse.
  const Row rows[] = {
      {"matmul", Tensor::matmul(a23, a23), "matmul dimension mismatch: 2x3 @ 2x3"},
      {"add_row, bias short", Tensor::add_row(a23, two), "add_row bias length mismatch: 2 values for 2x3"},
      {"layer_norm, gain short", Tensor::layer_norm(a23, two, three), "layer_norm gain length mismatch: 2 values for 2x3"},
      {"layer_norm, offset short", Tensor::layer_norm(a23, three, two),
       "layer_norm offset length mismatch: 2 values for 2x3"},
      {"add", Tensor::add(a23, a32), "add shape mismatch: 2x3 + 3x2"},
      {"columns past the end", Tensor::columns(a23, 2, 2), "column block out of range: 2 columns from 2 of 2x3"},
      {"block wider than the room", Tensor::with_columns(a23, 2, a32),
       "column block out of range: 2 columns from 2 of 2x3"},
      {"block of other height", Tensor::with_columns(a23, 0, a32), "column block row mismatch: 3x2 into 2x3"},
      {"data length", Tensor::from({1, 2, 3}, 2, 2), "tensor data length mismatch: 3 values for 2x2"},
  };
  for (const auto& row : rows) EXPECT_EQ(error_of(row.result), row.expected) << row.name;

  // The writes go to a copy, so a23 stays available for the comparison at the end.
  Tensor t = a23;
  EXPECT_EQ(t.at(2, 0).error().detail(), "tensor index out of range: (2, 0) in 2x3");
  // Row 0, column 3 would be flat position 3, an existing element of row 1, so a check of the flat
  // position alone would let this write through.
  EXPECT_EQ(t.set(0, 3, 1.0).error().detail(), "tensor index out of range: (0, 3) in 2x3");
  EXPECT_EQ(t.row(2).error().detail(), "tensor row out of range: 2 in 2x3");
  EXPECT_EQ(values(t), values(a23)) << "a refused write changes nothing";
}

TEST(Tensor, ElementAccess) {
  Tensor t = Tensor::zeros(2, 3);
  ASSERT_TRUE(t.set(1, 2, 7.5));
  EXPECT_EQ(t.at(1, 2).value(), 7.5);
  EXPECT_EQ(t.at(0, 2).value(), 0.0);
  const auto row = t.row(1).value();
  EXPECT_EQ(std::vector<double>(row.begin(), row.end()), (std::vector<double>{0, 0, 7.5}));
}

TEST(Tensor, LayerNorm) {
  const Tensor t = make({1, 2, 3, 5, 5, 5}, 2, 3);
  // Gains of 1 and offsets of 0 leave the bare normalisation: row 1, 2, 3 has mean 2, giving -1 /
  // sqrt(2/3 + 0.00001) first. In the constant row the deviations are 0, and the small addend
  // keeps the division from being 0 / 0.
  const auto out = Tensor::layer_norm(t, std::vector<double>{1, 1, 1}, std::vector<double>{0, 0, 0});
  ASSERT_TRUE(out);
  // Population variance 2/3, plus 0.00001 under the root.
  const std::vector<double> expected{-1.2247356859083902, 0, 1.2247356859083902, 0, 0, 0};
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(out->data()[i], expected[i], 1e-15) << i;

  // The gain multiplies before the offset is added, so the first entry is 2 * -1.2247 + 0.5. In
  // the constant row the gain acts on 0, which is why that check can be exact.
  const auto scaled = Tensor::layer_norm(t, std::vector<double>{2, 1, 1}, std::vector<double>{0.5, 0, -1});
  ASSERT_TRUE(scaled);
  EXPECT_NEAR(scaled->data()[0], 0.5 - 2 * 1.2247356859083902, 1e-15);
  EXPECT_NEAR(scaled->data()[2], -1 + 1.2247356859083902, 1e-15);
  EXPECT_EQ(scaled->data()[3], 0.5) << "a constant row is its offsets";
}

TEST(Tensor, SoftmaxRows) {
  // exp(1000) overflows a double, so the first row gives 0.5 only if the maximum is subtracted
  // before exponentiating. The second row has weights 1 and 3, hence 1/4 and 3/4.
  const Tensor t = make({1000, 1000, 0, std::log(3.0)}, 2, 2);
  const Tensor s = Tensor::softmax_rows(t);
  EXPECT_EQ(s.data()[0], 0.5);
  EXPECT_EQ(s.data()[1], 0.5);
  EXPECT_NEAR(s.data()[2], 0.25, 1e-15);
  EXPECT_NEAR(s.data()[3], 0.75, 1e-15);
  EXPECT_EQ(values(t)[0], 1000) << "the input is left alone";

  // Far below the maximum underflows to 0 without harming the others.
  const Tensor wide = Tensor::softmax_rows(make({-1e6, 0, 0}, 1, 3));
  EXPECT_EQ(values(wide), (std::vector<double>{0, 0.5, 0.5}));
}

TEST(Tensor, PlainLoops) {
  const Tensor t = make({1, 2, 3, 4, 5, 6}, 2, 3);
  const Tensor tt = Tensor::transpose(t);
  EXPECT_EQ(tt.rows(), 3u);
  EXPECT_EQ(values(tt), (std::vector<double>{1, 4, 2, 5, 3, 6}));
  const auto block = Tensor::columns(t, 1, 2);
  ASSERT_TRUE(block);
  EXPECT_EQ(values(*block), (std::vector<double>{2, 3, 5, 6}));
  // The 2x2 block taken from columns 1 and 2 lands in columns 2 and 3 of a 2x4 tensor, and the
  // zeros to its left must survive.
  const auto written = Tensor::with_columns(Tensor::zeros(2, 4), 2, *block);
  ASSERT_TRUE(written);
  EXPECT_EQ(values(*written), (std::vector<double>{0, 0, 2, 3, 0, 0, 5, 6}));
  EXPECT_EQ(values(Tensor::scale(t, 0.5)), (std::vector<double>{0.5, 1, 1.5, 2, 2.5, 3}));
  EXPECT_EQ(values(Tensor::map(t, [](double x) { return x * x; })), (std::vector<double>{1, 4, 9, 16, 25, 36}));
  const auto sum = Tensor::add(t, t);
  ASSERT_TRUE(sum);
  EXPECT_EQ(values(*sum), (std::vector<double>{2, 4, 6, 8, 10, 12}));
  // The bias has one value per column and is added to each row: 1 + 10 in the first, 4 + 10 in the
  // second.
  const auto biased = Tensor::add_row(t, std::vector<double>{10, 20, 30});
  ASSERT_TRUE(biased);
  EXPECT_EQ(values(*biased), (std::vector<double>{11, 22, 33, 14, 25, 36}));
}

// The buffer-reusing forms give the allocating forms' values to the last
// bit, also when the buffer held a larger result before.
TEST(Tensor, ReusedBuffersGiveTheSameBits) {
  // A fixed seed repeats the same inputs on each run with a given standard library; the checks
  // compare two computations and do not rely on particular values.
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  const auto random = [&](std::size_t r, std::size_t c) {
    std::vector<double> d(r * c);
    for (double& x : d) x = u(rng);
    return make(std::move(d), r, c);
  };
  const Tensor a = random(7, 5), b = random(5, 9);
  const std::vector<double> gamma = values(random(1, 5)), beta = values(random(1, 5));
  // Starts with 400 values while the product needs 7 * 9 = 63, so stale size or contents would
  // show up in the comparison. The layer norm then reuses the same buffer for 35 values.
  Tensor out = random(20, 20);
  ASSERT_TRUE(matmul_into(a, b, out));
  EXPECT_EQ(values(out), values(*Tensor::matmul(a, b)));
  ASSERT_TRUE(layer_norm_into(a, gamma, beta, out));
  EXPECT_EQ(values(out), values(*Tensor::layer_norm(a, gamma, beta)));

  // Blocks of columns multiply in place as their copies do.
  const Tensor wide = random(7, 12), tall = random(5, 17);
  Tensor into_block = Tensor::zeros(7, 20);
  // The destination pointer starts at column 4 of row 0, and 20 is the distance between rows, the
  // full width of into_block. Nested column views add their offsets, so the right operand is
  // columns 2 .. 10 of tall and the 7x9 result fills columns 4 .. 12.
  multiply(wide.view().columns(3, 5), tall.view().columns(0, 11).columns(2, 9), into_block.row_data(0) + 4, 20);
  const Tensor left = *Tensor::columns(wide, 3, 5);
  const Tensor right = *Tensor::columns(*Tensor::columns(tall, 0, 11), 2, 9);
  const auto expected = *Tensor::matmul(left, right);
  EXPECT_EQ(values(*Tensor::columns(into_block, 4, 9)), values(expected));
  // 28 is 7 rows of the 4 columns left of the block.
  EXPECT_EQ(values(*Tensor::columns(into_block, 0, 4)), std::vector<double>(28, 0.0)) << "outside the block untouched";

  // Against the textbook loop (k innermost, from 0.0) for every count of
  // rows left over by the blocks of four and of columns by the blocks of 8.
  for (std::size_t rows = 1; rows <= 9; ++rows) {
    for (std::size_t cols : {1u, 8u, 17u}) {
      const Tensor x = random(rows, 6), y = random(6, cols);
      const auto product = *Tensor::matmul(x, y);
      for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t j = 0; j < cols; ++j) {
          double s = 0.0;
          for (std::size_t k = 0; k < 6; ++k) s += x.view()(i, k) * y.view()(k, j);
          // Equality is exact, so the product must round like this loop: adding the terms in
          // another order can change the last bit.
          ASSERT_EQ(product.view()(i, j), s) << rows << "x6 @ 6x" << cols << " at " << i << "," << j;
        }
      }
    }
  }
}

}  // namespace

// The transformer's first-call build (model init, features, ATR, labels,
// samples, SPSA training) on a 1,000-candle seeded walk at window 60: 500
// samples, 5,000 forward passes. Ours against a naive reference written
// plainly here: the same math with a fresh tensor per operation, plain
// indexing, positions recomputed per pass, one thread. Both start from one
// seed, so their trained parameters must agree; a difference above 1e-12
// prints ratio 0 and fails the run.
#include "bench_ratio.hpp"

#include "qz_core/time.hpp"
#include "qz_transformer/training.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

namespace core = qz::core;
namespace tr = qz::transformer;

constexpr std::uint64_t kSeed = 20250304;
constexpr std::size_t kCandles = 1'000;
constexpr std::size_t kWindow = 60;

// Builds n one-minute candles in which each open equals the previous close, and the high and low
// extend past the body by the size of a further draw. The draws share one generator, so their
// order (close, high, low, ticks) is part of the data: moving one changes every later candle.
// Volume is left empty, which makes the features fall back on tick volume.
std::vector<core::Candle> random_walk(std::size_t n) {
  std::mt19937_64 rng(kSeed);
  std::normal_distribution<double> step(0.0, 0.0004);
  std::uniform_real_distribution<double> ticks(50.0, 1500.0);
  std::vector<core::Candle> out;
  double price = 1.0850;
  std::int64_t t = 1'741'093'200;
  for (std::size_t i = 0; i < n; ++i) {
    const double open = price, close = open + step(rng);
    const double high = std::max(open, close) + std::abs(step(rng));
    const double low = std::min(open, close) - std::abs(step(rng));
    out.push_back(core::Candle{core::from_unix(t), open, high, low, close, std::round(ticks(rng)), std::nullopt});
    price = close;
    t += 60;
  }
  return out;
}

// Built on the first call and shared from then on, so both builds read the same list. main calls
// it before any benchmark runs, which keeps the walk out of the first timed build.
const std::vector<core::Candle>& candles() {
  static const std::vector<core::Candle> c = random_walk(kCandles);
  return c;
}

// Only the window is set here. The other sizes keep the library's defaults, and naive_forward
// repeats them as literals (width 16, 2 heads, 32 hidden units, 3 classes), so a changed default
// has to be copied there and into the 2451 of naive_build.
tr::TransformerConfig shape() {
  tr::TransformerConfig s;
  s.seq_len = kWindow;
  return s;
}

// The same holds for training: batch size, epochs, step sizes and the sample cap are written out
// as numbers in naive_build and have to match the defaults used here.
tr::TrainingConfig training() {
  tr::TrainingConfig t;
  t.window = kWindow;
  return t;
}

// ---- the naive reference ----

struct Mat {
  std::vector<double> d;
  std::size_t r = 0, c = 0;
  Mat(std::size_t rows, std::size_t cols) : d(rows * cols, 0.0), r(rows), c(cols) {}
  double& at(std::size_t i, std::size_t j) { return d[i * c + j]; }
  double at(std::size_t i, std::size_t j) const { return d[i * c + j]; }
};

// Reads the next rows * cols values and moves `pos` past them. The flat list has no markers, so
// the order of these calls is the only thing that gives a value its place.
Mat from_params(const std::vector<double>& p, std::size_t& pos, std::size_t rows, std::size_t cols) {
  Mat m(rows, cols);
  for (std::size_t i = 0; i < rows * cols; ++i) m.d[i] = p[pos++];
  return m;
}

std::vector<double> vec_from_params(const std::vector<double>& p, std::size_t& pos, std::size_t n) {
  std::vector<double> v(p.begin() + static_cast<std::ptrdiff_t>(pos), p.begin() + static_cast<std::ptrdiff_t>(pos + n));
  pos += n;
  return v;
}

// Needs a.c == b.r. Each cell is summed with k rising from zero; another order of addition could
// change the last bits, which then carry through the training steps into the compared parameters.
Mat matmul(const Mat& a, const Mat& b) {
  Mat out(a.r, b.c);
  for (std::size_t i = 0; i < a.r; ++i) {
    for (std::size_t j = 0; j < b.c; ++j) {
      double s = 0.0;
      for (std::size_t k = 0; k < a.c; ++k) s += a.at(i, k) * b.at(k, j);
      out.at(i, j) = s;
    }
  }
  return out;
}

Mat add_row(const Mat& t, const std::vector<double>& bias) {
  Mat out(t.r, t.c);
  for (std::size_t i = 0; i < t.r; ++i) {
    for (std::size_t j = 0; j < t.c; ++j) out.at(i, j) = t.at(i, j) + bias[j];
  }
  return out;
}

Mat add(const Mat& a, const Mat& b) {
  Mat out(a.r, a.c);
  for (std::size_t i = 0; i < a.d.size(); ++i) out.d[i] = a.d[i] + b.d[i];
  return out;
}

// Normalises each row by its own mean and population variance, then scales and shifts it per
// column. The small constant under the root keeps a row of equal values finite: its deviations are
// zero, so the result is just beta.
Mat layer_norm(const Mat& t, const std::vector<double>& gamma, const std::vector<double>& beta) {
  Mat out(t.r, t.c);
  for (std::size_t i = 0; i < t.r; ++i) {
    double sum = 0.0;
    for (std::size_t j = 0; j < t.c; ++j) sum += t.at(i, j);
    const double mean = sum / static_cast<double>(t.c);
    double var = 0.0;
    for (std::size_t j = 0; j < t.c; ++j) var += (t.at(i, j) - mean) * (t.at(i, j) - mean);
    var /= static_cast<double>(t.c);
    const double inv = 1.0 / std::sqrt(var + 0.00001);
    for (std::size_t j = 0; j < t.c; ++j) out.at(i, j) = beta[j] + gamma[j] * ((t.at(i, j) - mean) * inv);
  }
  return out;
}

Mat softmax_rows(const Mat& t) {
  Mat out(t.r, t.c);
  for (std::size_t i = 0; i < t.r; ++i) {
    // Subtracting the row's largest value leaves the shares unchanged but makes every exponent
    // zero or less, so exp cannot overflow and the sum is at least 1.
    double m = -INFINITY;
    for (std::size_t j = 0; j < t.c; ++j) {
      if (t.at(i, j) > m) m = t.at(i, j);
    }
    double sum = 0.0;
    for (std::size_t j = 0; j < t.c; ++j) {
      out.at(i, j) = std::exp(t.at(i, j) - m);
      sum += out.at(i, j);
    }
    for (std::size_t j = 0; j < t.c; ++j) out.at(i, j) = out.at(i, j) / sum;
  }
  return out;
}

Mat transpose(const Mat& t) {
  Mat out(t.c, t.r);
  for (std::size_t i = 0; i < t.r; ++i) {
    for (std::size_t j = 0; j < t.c; ++j) out.at(j, i) = t.at(i, j);
  }
  return out;
}

Mat columns(const Mat& t, std::size_t first, std::size_t n) {
  Mat out(t.r, n);
  for (std::size_t i = 0; i < t.r; ++i) {
    for (std::size_t j = 0; j < n; ++j) out.at(i, j) = t.at(i, first + j);
  }
  return out;
}

// The tanh approximation of GELU. The exact form, based on erf, would give slightly different
// parameters.
double gelu(double x) { return (x * 0.5) * (1.0 + std::tanh(0.7978845608028654 * (x + 0.044715 * (x * x * x)))); }

using Row = std::array<double, 10>;

// Returns the three class probabilities for one window. The input is projected to width 16 and
// given positions, then passes through one block of attention and feed-forward, each normalised
// first and added back to `h`, and is finally averaged over time and classified.
std::vector<double> naive_forward(const std::vector<double>& p, const std::vector<Row>& rows) {
  const std::size_t seq = kWindow, d = 16, heads = 2, hd = d / heads, ff = 32, classes = 3;
  // Fewer than 60 rows are aligned to the end, leaving zero rows in front; with more, only the
  // newest 60 count. For 50 rows, m is 50 and offset 10. The padding rows still take part in
  // attention, as no mask is applied, but are left out of the average at the end.
  const std::size_t m = std::min(rows.size(), seq), offset = seq - m;
  Mat x(seq, 10);
  for (std::size_t r = 0; r < m; ++r) {
    for (std::size_t f = 0; f < 10; ++f) x.at(offset + r, f) = rows[rows.size() - m + r][f];
  }
  std::size_t pos = 0;
  const Mat w_in = from_params(p, pos, 10, d);
  const auto b_in = vec_from_params(p, pos, d);
  Mat h = add_row(matmul(x, w_in), b_in);
  for (std::size_t r = 0; r < seq; ++r) {
    for (std::size_t i = 0; i < d; ++i) {
      // Columns share an angle in pairs through i / 2: columns 2 and 3 both use r / 10000^(2/16),
      // one with sine and the other with cosine.
      const double angle =
          static_cast<double>(r) / std::pow(10000.0, static_cast<double>(2 * (i / 2)) / static_cast<double>(d));
      h.at(r, i) = h.at(r, i) + (i % 2 == 0 ? std::sin(angle) : std::cos(angle));
    }
  }
  // The whole block is read before it is used, in the layout of the flat list: norm, query, key,
  // value, output, second norm, then the two feed-forward layers. Swapping two reads of equal size
  // would still run but compute something else.
  const auto g1 = vec_from_params(p, pos, d);
  const auto c1 = vec_from_params(p, pos, d);
  const Mat wq = from_params(p, pos, d, d);
  const auto bq = vec_from_params(p, pos, d);
  const Mat wk = from_params(p, pos, d, d);
  const auto bk = vec_from_params(p, pos, d);
  const Mat wv = from_params(p, pos, d, d);
  const auto bv = vec_from_params(p, pos, d);
  const Mat wo = from_params(p, pos, d, d);
  const auto bo = vec_from_params(p, pos, d);
  const auto g2 = vec_from_params(p, pos, d);
  const auto c2 = vec_from_params(p, pos, d);
  const Mat w1 = from_params(p, pos, d, ff);
  const auto b1 = vec_from_params(p, pos, ff);
  const Mat w2 = from_params(p, pos, ff, d);
  const auto b2 = vec_from_params(p, pos, d);

  const Mat a = layer_norm(h, g1, c1);
  const Mat q = add_row(matmul(a, wq), bq), k = add_row(matmul(a, wk), bk), v = add_row(matmul(a, wv), bv);
  Mat c(seq, d);
  for (std::size_t head = 0; head < heads; ++head) {
    // Each head works on its own 8 of the 16 columns: head 0 on 0 to 7, head 1 on 8 to 15. Its
    // result goes back to the same columns of `c`.
    const Mat qh = columns(q, head * hd, hd), kh = columns(k, head * hd, hd), vh = columns(v, head * hd, hd);
    Mat s = matmul(qh, transpose(kh));
    const double scale = 1.0 / std::sqrt(static_cast<double>(hd));
    for (double& e : s.d) e = e * scale;
    const Mat o = matmul(softmax_rows(s), vh);
    Mat next = c;
    for (std::size_t i = 0; i < seq; ++i) {
      for (std::size_t j = 0; j < hd; ++j) next.at(i, head * hd + j) = o.at(i, j);
    }
    c = next;
  }
  h = add(h, add_row(matmul(c, wo), bo));
  Mat f = add_row(matmul(layer_norm(h, g2, c2), w1), b1);
  for (double& e : f.d) e = gelu(e);
  h = add(h, add_row(matmul(f, w2), b2));

  Mat pooled(1, d);
  // The mean covers the m real rows only. With no rows at all the division is skipped and the
  // pooled vector stays zero, so the output depends on the last bias alone.
  for (std::size_t r = offset; r < seq; ++r) {
    for (std::size_t j = 0; j < d; ++j) pooled.at(0, j) = pooled.at(0, j) + h.at(r, j);
  }
  if (m > 0) {
    for (std::size_t j = 0; j < d; ++j) pooled.at(0, j) = pooled.at(0, j) / static_cast<double>(m);
  }
  const Mat w_h = from_params(p, pos, d, classes);
  const auto b_h = vec_from_params(p, pos, classes);
  return softmax_rows(add_row(matmul(pooled, w_h), b_h)).d;
}

// Gives one row of ten features per candle from index 20 on, so row i belongs to candle i + 20.
// Needs at least 20 candles, because the first average is written to s[19].
std::vector<Row> naive_features(const std::vector<core::Candle>& k) {
  const std::size_t n = k.size();
  std::vector<double> v(n), r(n, 0.0), s(n, 0.0);
  for (std::size_t t = 0; t < n; ++t) {
    // Tick volume comes first, then volume, then 1. The floor of 1 keeps the logarithm of the
    // volume ratio below finite.
    v[t] = std::max(k[t].tick_volume ? *k[t].tick_volume : k[t].volume ? *k[t].volume : 1.0, 1.0);
    if (t > 0 && k[t - 1].close > 0 && k[t].close > 0) r[t] = std::log(k[t].close / k[t - 1].close);
  }
  double sum = 0.0;
  for (std::size_t t = 0; t < 20; ++t) sum += k[t].close;
  s[19] = sum / 20.0;
  for (std::size_t t = 20; t < n; ++t) {
    // The 20-candle sum slides: at t = 20 it gains close 20 and loses close 0, leaving closes 1 to
    // 20.
    sum += k[t].close - k[t - 20].close;
    s[t] = sum / 20.0;
  }
  const auto clamp = [](double x) { return std::isfinite(x) ? std::clamp(x, -5.0, 5.0) : 0.0; };
  std::vector<Row> rows;
  for (std::size_t t = 20; t < n; ++t) {
    const double c = k[t].close, o = k[t].open, h = k[t].high, l = k[t].low, pr = std::max(c, 1e-10);
    double mean = 0.0;
    // Mean and population deviation of the last ten log returns. The earliest row, t = 20, uses
    // returns 11 to 20, so the placeholder r[0] is never read.
    for (std::size_t i = t - 9; i <= t; ++i) mean += r[i];
    mean /= 10.0;
    double sq = 0.0;
    for (std::size_t i = t - 9; i <= t; ++i) sq += (r[i] - mean) * (r[i] - mean);
    rows.push_back(Row{clamp(r[t]), clamp((h - l) / pr), clamp((c - o) / pr), clamp((h - std::max(o, c)) / pr),
                       clamp((std::min(o, c) - l) / pr), clamp(v[t - 1] > 0 ? std::log(v[t] / v[t - 1]) : 0.0),
                       clamp(s[t] > 0 ? c / s[t] - 1 : 0.0), clamp(k[t - 5].close > 0 ? c / k[t - 5].close - 1 : 0.0),
                       clamp(k[t - 20].close > 0 ? c / k[t - 20].close - 1 : 0.0), clamp(std::sqrt(sq / 10.0))});
  }
  return rows;
}

std::vector<double> naive_build() {
  // The first 800 of the 1,000 candles are used, which gives 780 feature rows. our_build passes in
  // the full list.
  const std::size_t trained_on = kCandles * 4 / 5;
  const std::vector<core::Candle> k(candles().begin(), candles().begin() + trained_on);
  const auto rows = naive_features(k);

  std::vector<double> tr_(k.size()), atr(k.size());
  tr_[0] = k[0].high - k[0].low;
  for (std::size_t t = 1; t < k.size(); ++t) {
    tr_[t] = std::max({k[t].high - k[t].low, std::fabs(k[t].high - k[t - 1].close), std::fabs(k[t].low - k[t - 1].close)});
  }
  double sum = 0.0;
  for (std::size_t t = 0; t < 14; ++t) sum += tr_[t];
  // The ATR starts as the plain mean of the first 14 true ranges and is then smoothed with weight
  // 13/14 on its previous value. The entries before index 13 are filled in, but the labels start
  // at candle 20 and do not read them.
  atr[13] = sum / 14.0;
  for (std::size_t t = 14; t < k.size(); ++t) atr[t] = (13.0 * atr[t - 1] + tr_[t]) / 14.0;
  for (std::size_t t = 0; t < 13; ++t) atr[t] = atr[13];

  std::vector<std::size_t> labels;
  for (std::size_t t = 20; t < k.size(); ++t) {
    // The label compares the close five candles ahead with half the ATR: 0 for a rise beyond it, 1
    // for a fall beyond it, 2 otherwise. With an ATR of 0.0004, a move of +0.0003 exceeds 0.0002
    // and gives 0. The last five candles have no such close and get 2.
    const double thr = 0.5 * atr[t];
    std::size_t label = 2;
    if (t + 5 < k.size() && thr > 0) {
      const double move = k[t + 5].close - k[t].close;
      label = move > thr ? 0 : move < -thr ? 1 : 2;
    }
    labels.push_back(label);
  }

  struct Sample {
    std::vector<Row> rows;
    std::size_t label;
  };
  std::vector<Sample> samples;
  // Labels and rows both start at candle 20, so they share an index, and a window takes the label
  // of its last row. 780 rows give 721 windows, of which the newest 500 are kept.
  for (std::size_t i = 0; i + kWindow <= rows.size(); ++i) {
    samples.push_back({std::vector<Row>(rows.begin() + static_cast<std::ptrdiff_t>(i),
                                        rows.begin() + static_cast<std::ptrdiff_t>(i + kWindow)),
                       labels[i + kWindow - 1]});
  }
  if (samples.size() > 500) samples.erase(samples.begin(), samples.end() - 500);

  // Initial values, shuffles and signs all come from this one source, so the order and number of
  // draws must follow the library's or the two results drift apart.
  tr::RandomSource random(kSeed);
  // 2451 is the sum of what naive_forward reads: 176 for the input layer, 64 for two norms, 1,088
  // for attention, 1,072 for feed-forward and 51 for the output layer.
  std::vector<double> p(2451);
  const double a = std::sqrt(6.0 / 32.0);
  for (double& x : p) x = random.uniform(a);

  const double c = 0.001, lr = 0.01;
  // Sums the cross-entropy over a batch. It sees `p` by reference, so it measures whatever shift
  // is applied at the time. The floor of 1e-12 keeps the logarithm of a zero probability finite.
  const auto loss = [&](const std::vector<std::size_t>& batch) {
    double total = 0.0;
    for (std::size_t i : batch) {
      const auto probs = naive_forward(p, samples[i].rows);
      total += -std::log(std::max(probs[samples[i].label], 1e-12));
    }
    return total;
  };
  for (int epoch = 0; epoch < 5; ++epoch) {
    std::vector<std::size_t> order(samples.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    for (std::size_t i = order.size() - 1; i >= 1; --i) std::swap(order[i], order[random.index(i)]);
    // 500 samples make seven batches of 64 and a last one of 52, which is why the losses are
    // divided by the actual batch size.
    for (std::size_t start = 0; start < order.size(); start += 64) {
      const std::vector<std::size_t> batch(order.begin() + static_cast<std::ptrdiff_t>(start),
                                           order.begin() + static_cast<std::ptrdiff_t>(std::min(start + 64, order.size())));
      std::vector<double> g(p.size(), 0.0), delta(p.size());
      for (double& x : delta) x = random.sign();
      // All parameters move at once, to p + c * delta and then to p - c * delta, and return
      // afterwards. Two loss values thus serve for the whole gradient, whatever the number of
      // parameters. The return is by addition, so rounding residue stays in `p`; restoring a saved
      // copy would alter the last bits.
      for (std::size_t i = 0; i < p.size(); ++i) p[i] = p[i] + c * delta[i];
      const double plus = loss(batch);
      for (std::size_t i = 0; i < p.size(); ++i) p[i] = p[i] - 2 * c * delta[i];
      const double minus = loss(batch);
      for (std::size_t i = 0; i < p.size(); ++i) p[i] = p[i] + c * delta[i];
      const double b = static_cast<double>(batch.size());
      const double s = (plus / b - minus / b) / (2 * c);
      double norm = 0.0;
      for (std::size_t i = 0; i < p.size(); ++i) {
        g[i] = g[i] + s * delta[i];
        norm += g[i] * g[i];
      }
      norm = std::sqrt(norm);
      // A gradient longer than 1 is scaled back to length 1, so one step moves the parameters by
      // at most about 0.01 in total length.
      if (norm > 1.0) {
        for (double& x : g) x = x * (1.0 / norm);
      }
      for (std::size_t i = 0; i < p.size(); ++i) p[i] = p[i] - lr * g[i];
    }
  }
  return p;
}

// ---- ours ----

std::vector<double> our_build(std::size_t workers = tr::default_training_workers()) {
  tr::RandomSource random(kSeed);
  auto built = tr::build_trained_model(candles(), shape(), training(), random, workers);
  if (!built) {
    std::fprintf(stderr, "transformer_bench: %s\n", built.error().detail().c_str());
    return {};
  }
  return {built->model.params().begin(), built->model.params().end()};
}

// The last iteration's parameters, kept for the comparison in main. They stay empty when a filter
// leaves the benchmark out.
std::vector<double> ours_result, naive_result;

void BM_ours(benchmark::State& state) {
  for (auto _ : state) {
    ours_result = our_build();
    benchmark::DoNotOptimize(ours_result.data());
  }
}

// The same on one thread: what the loops alone gain.
void BM_ours_one_thread(benchmark::State& state) {
  // Only timed: these parameters are dropped and not compared with the reference.
  for (auto _ : state) benchmark::DoNotOptimize(our_build(1).data());
}

void BM_naive(benchmark::State& state) {
  for (auto _ : state) {
    naive_result = naive_build();
    benchmark::DoNotOptimize(naive_result.data());
  }
}

// main finds the times by these names. MinTime also makes Google Benchmark append "/min_time:..."
// to them, which the lookup of "transformer_build/ours/" depends on.
BENCHMARK(BM_ours)->Name("transformer_build/ours")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ours_one_thread)->Name("transformer_build/ours_one_thread")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_naive)->Name("transformer_build/naive")->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  candles();
  kavrix_bench::initialize(argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  kavrix_bench::CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  double ours_ms = 0.0, one_thread_ms = 0.0, naive_ms = 0.0;
  for (const auto& [name, t] : reporter.times) {
    // The closing slash keeps "ours_one_thread" from matching here.
    if (name.starts_with("transformer_build/ours/")) ours_ms = t;
    if (name.starts_with("transformer_build/ours_one_thread")) one_thread_ms = t;
    if (name.starts_with("transformer_build/naive")) naive_ms = t;
  }
  // Fills in a result that a filter skipped, so the parameters can still be compared. Its time
  // stays zero, though, and the run then ends with ratio 0.
  if (ours_result.empty()) ours_result = our_build();
  if (naive_result.empty()) naive_result = naive_build();
  // Starts at infinity when the sizes differ or nothing was built, which also skips the loop and
  // so avoids reading past the shorter list.
  double largest = ours_result.size() == naive_result.size() && !ours_result.empty() ? 0.0 : INFINITY;
  for (std::size_t i = 0; std::isfinite(largest) && i < ours_result.size(); ++i) {
    const double diff = std::fabs(ours_result[i] - naive_result[i]);
    // std::max(largest, NaN) would return `largest` and hide the NaN, so it is turned into
    // infinity, which ends the loop and fails the check below.
    largest = std::isnan(diff) ? INFINITY : std::max(largest, diff);
  }
  std::printf("first-call build, 1,000 candles at window 60: ours %.1f ms (%u workers), %.1f ms on one thread; naive %.1f ms\n",
              ours_ms, static_cast<unsigned>(tr::default_training_workers()), one_thread_ms, naive_ms);
  std::printf("largest parameter difference %.3g\n", largest);
  if (!(largest <= 1e-12) || ours_ms <= 0.0 || naive_ms <= 0.0) {
    std::printf("transformer_bench ratio 0\n");
    return 1;
  }
  // Above 1 means ours is faster: 300 ms against 100 ms prints 3.000.
  std::printf("transformer_bench ratio %.3f\n", naive_ms / ours_ms);
  return 0;
}

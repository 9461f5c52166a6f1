#pragma once

// Candle fixtures of the canonical wave tests: CSV files under data/, candles
// built from price steps, and a seeded step generator for long runs.

#include "qz_core/candle.hpp"
#include "qz_core/json.hpp"
#include "qz_core/signal.hpp"
#include "qz_core/strategy.hpp"
#include "qz_core/time.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace qz::indicators::testing::inline canonical_fixtures {

// `folder` is the test folder whose data/ holds the file.
inline std::string data_path(const std::string& name, const std::string& folder = "canonical") {
  return std::string(KAVRIX_SOURCE_DIR) + "/qz-indicators/tests/" + folder + "/data/" + name;
}

inline std::string read_text(const std::string& name, const std::string& folder = "canonical") {
  std::ifstream in(data_path(name, folder), std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + name);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// "time,open,high,low,close" with a header line.
inline std::vector<core::Candle> read_csv(const std::string& name, const std::string& folder = "canonical") {
  std::istringstream in(read_text(name, folder));
  std::string line;
  std::getline(in, line);
  std::vector<core::Candle> out;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream row(line);
    std::string cell;
    std::vector<double> v;
    while (std::getline(row, cell, ',')) v.push_back(std::stod(cell));
    out.push_back(core::Candle{core::from_unix(static_cast<std::int64_t>(v.at(0))), v.at(1), v.at(2), v.at(3), v.at(4),
                               std::nullopt, std::nullopt});
  }
  return out;
}

struct Ohlc {
  double open, high, low, close;
};

// Candle i at 1,700,000,000 + 60 i.
inline core::Candle at(std::size_t i, Ohlc b) {
  return core::Candle{core::from_unix(1'700'000'000 + 60 * static_cast<std::int64_t>(i)), b.open, b.high, b.low,
                      b.close, std::nullopt, std::nullopt};
}

// After the first candle each opens at the previous close and closes one
// step away, its high and low the larger and smaller of the two.
inline void append_steps(std::vector<core::Candle>& out, const std::vector<double>& steps) {
  for (double d : steps) {
    const double o = out.back().close, c = o + d;
    out.push_back(at(out.size(), {o, std::max(o, c), std::min(o, c), c}));
  }
}

inline std::vector<double> repeat(std::size_t times, std::vector<double> pattern) {
  std::vector<double> out;
  for (std::size_t k = 0; k < times; ++k) out.insert(out.end(), pattern.begin(), pattern.end());
  return out;
}

// The shape of a seeded walk; the defaults give the long-run fixture.
struct WalkShape {
  std::uint64_t seed = 1;
  double drift = 0.5;
  std::uint64_t flip_every = 25;
  double noise = 0.25;
};

// Seeded steps: x <- (1103515245 x + 12345) mod 2^31 from the seed,
// r = x div 65536; the drift d keeps its sign from step to step and flips it
// whenever r mod flip_every = 0; each step is
// d + ((r div 25) mod 9 - 4) x noise. Candle 0 is flat at 2000.
inline std::vector<core::Candle> seeded(std::size_t n, WalkShape shape = {}) {
  std::vector<core::Candle> out{at(0, {2000, 2000, 2000, 2000})};
  std::uint64_t x = shape.seed;
  double d = shape.drift;
  std::vector<double> steps;
  for (std::size_t i = 1; i < n; ++i) {
    x = (1103515245ULL * x + 12345ULL) % 2147483648ULL;
    const std::uint64_t r = x / 65536;
    if (r % shape.flip_every == 0) d = -d;
    steps.push_back(d + (static_cast<double>((r / 25) % 9) - 4.0) * shape.noise);
  }
  append_steps(out, steps);
  return out;
}

inline core::Candle flat(std::size_t i, double p) { return at(i, {p, p, p, p}); }

inline std::string metadata_text(const core::Signal& s) { return s.metadata ? core::json::to_string(*s.metadata) : "-"; }

// One line per result: validity, the trade part, the summary text.
inline std::string describe(const core::Signal& s) {
  std::string out = s.valid ? "valid" : "invalid";
  if (s.signal) {
    const auto& tr = *s.signal;
    out += fmt::format(" | {} {} | {}", core::as_str(tr.action), tr.price, tr.reason);
    out += tr.stop_loss ? fmt::format(" | sl {}", *tr.stop_loss) : " | sl -";
    out += tr.take_profit ? fmt::format(" tp {}", *tr.take_profit) : " tp -";
    out += tr.tp_ladder ? fmt::format(" ladder {}", *tr.tp_ladder) : " ladder -";
    out += fmt::format(" conf {} {}", tr.confidence.value_or(-1), tr.setup.value_or("-"));
    if (tr.level || tr.tier) out += " (level or tier set)";
  }
  out += " | " + s.error.value_or("no error");
  if (!s.metadata) out += " | no metadata";
  return out;
}

// How many kept entries of each setup, "W2=12 W3F=12 ...".
inline std::string marker_counts(const core::Signal& s) {
  std::map<std::string, int> counts;
  for (const auto& m : s.metadata->at("entry_markers")) counts[m.at("label").get<std::string>()]++;
  std::string out;
  for (const auto& [label, k] : counts) out += fmt::format("{}{}={}", out.empty() ? "" : " ", label, k);
  return out;
}

// One analysis and the line describe() gives for it.
struct Case {
  const char* name;
  std::vector<core::Candle> candles;
  core::ParamMap params;
  std::string expected;
};

inline void expect_cases(const core::Strategy& strategy, const std::vector<Case>& rows) {
  for (const auto& row : rows) EXPECT_EQ(describe(strategy.analyze(row.candles, row.params)), row.expected) << row.name;
}

}  // namespace qz::indicators::testing

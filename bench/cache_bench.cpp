// Candle-cache pull rate: pull_history of one symbol and timeframe, 20,000
// bars in two pages of 10,000 from a minimal in-process expert advisor, into a
// fresh database file, against Database::store_candles of the same bars in the
// same two batches into another fresh file. Ratio: pull rate / direct rate.

#include "bench_ratio.hpp"
#include "loopback_peer.hpp"

#include "kavrix_desktop/commands/data_cache.hpp"
#include "qz_bridge/ea_data.hpp"
#include "qz_bridge/server.hpp"
#include "qz_core/db/database.hpp"
#include "qz_core/log.hpp"
#include "qz_core/time.hpp"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using qz::core::Guarded;
using qz::core::Candle;
using qz::core::Database;

constexpr std::uint32_t kBars = 20'000;
constexpr std::uint32_t kPage = 10'000;
constexpr std::int64_t kNewest = 1'741'082'700;  // 2025-03-04 10:05:00

// The expert advisor's form of the bars start_pos .. start_pos + kPage - 1
// counted back from the newest, oldest first.
std::string page_data(std::uint32_t start_pos) {
  std::string out = "[";
  char row[200];
  for (std::uint32_t k = 0; k < kPage; ++k) {
    const std::int64_t back = start_pos + kPage - 1 - k;
    const std::int64_t t = kNewest - 60 * back;
    const double close = 2000.0 + 0.01 * static_cast<double>(back % 977);
    std::snprintf(row, sizeof row,
                  "%s{\"time\":\"%s\",\"open\":%.2f,\"high\":%.2f,\"low\":%.2f,\"close\":%.2f,\"tickVolume\":%d}",
                  k ? "," : "", qz::core::format_ea_time(qz::core::from_unix(t)).c_str(), close - 0.05, close + 0.3,
                  close - 0.4, close, static_cast<int>(100 + back % 57));
    out += row;
  }
  return out + "]";
}

const std::vector<std::string>& pages() {
  static const std::vector<std::string> p = {page_data(0), page_data(kPage)};
  return p;
}

// The same bars as the pull stores them, in the same two batches.
const std::vector<std::vector<Candle>>& batches() {
  static const std::vector<std::vector<Candle>> b = [] {
    std::vector<std::vector<Candle>> out;
    for (const auto& p : pages()) {
      auto parsed = qz::core::json::parse(p);
      auto candles = qz::bridge::candles_from_ea_json(*parsed);
      if (!candles) throw std::runtime_error(candles.error().to_string());
      out.push_back(std::move(*candles));
    }
    return out;
  }();
  return b;
}

// The peer: the symbol list and, for get_candles, the page its start_pos names.
std::string_view answer_data(std::string_view line) {
  if (line.find("get_candles") == std::string_view::npos) return "[\"XAUUSD\"]";
  return line.find("\"start_pos\":0") != std::string_view::npos ? pages()[0] : pages()[1];
}

struct Setup {
  Setup() {
    (void)batches();
    std::string tmpl = (std::filesystem::temp_directory_path() / "kavrix-cache-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir = tmpl;
  }
  ~Setup() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // A fresh, migrated database file.
  Database fresh(const char* name) const {
    const auto path = dir / name;
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix, ec);
    auto db = Database::open(path.string());
    if (!db) throw std::runtime_error(db.error().to_string());
    return std::move(*db);
  }

  kavrix_bench::CannedBridge bridge{answer_data, "XAUUSD"};
  std::filesystem::path dir;
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_pull_history(benchmark::State& state) {
  auto& s = setup();
  const kavrix::desktop::PullOptions options{
      .symbol = "XAUUSD", .timeframes = std::vector<std::string>{"1m"}, .candles = kBars, .incremental = false};
  for (auto _ : state) {
    state.PauseTiming();
    auto cache = std::make_unique<qz::core::Guarded<Database>>(s.fresh("pull.db"));
    state.ResumeTiming();
    auto r = kavrix::desktop::pull_history(*s.bridge.server, *cache, options);
    if (!r || (*r)["total_inserted"] != kBars) {
      state.SkipWithError(r ? r->dump().c_str() : r.error().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBars);
}

void BM_store_candles(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    state.PauseTiming();
    Database db = s.fresh("direct.db");
    state.ResumeTiming();
    for (const auto& batch : batches()) {
      if (!db.store_candles("XAUUSD", "1m", batch)) state.SkipWithError("store_candles failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kBars);
}

BENCHMARK(BM_pull_history)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_store_candles)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return kavrix_bench::run_with_ratio(argc, argv, "cache_bench", "BM_pull_history", "BM_store_candles");
}

// Candle-cache write rate: Database::store_candles against a plain loop of
// prepared inserts in one transaction on the SQLite C API, both into a fresh
// migrated file. Ends with "db_bench ratio <ours / reference>".

#include "bench_ratio.hpp"

#include "qz_core/candle.hpp"
#include "qz_core/db/database.hpp"

#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using qz::core::Candle;
using qz::core::Database;

constexpr std::int64_t kBars = 100'000;

// Times are 60 s apart and so distinct: no bar replaces another within a batch. Every tenth bar
// has no volume, which exercises the null column. Bar 10 closes at 1.101 with tick volume 110 and
// no volume; at bar 977 the close is back at 1.1.
std::vector<Candle> make_bars() {
  std::vector<Candle> bars;
  bars.reserve(kBars);
  for (std::int64_t i = 0; i < kBars; ++i) {
    double close = 1.1 + 0.0001 * static_cast<double>(i % 977);
    std::optional<double> volume;
    if (i % 10 != 0) volume = static_cast<double>(1000 + i % 313);
    bars.push_back(Candle{std::chrono::sys_seconds{std::chrono::seconds{1'600'000'000 + 60 * i}}, close - 0.0002,
                          close + 0.0005, close - 0.0007, close, static_cast<double>(100 + i % 57), volume});
  }
  return bars;
}

// Shared by both benchmarks, so they write identical rows and generating them is never timed.
const std::vector<Candle>& bars() {
  static const std::vector<Candle> b = make_bars();
  return b;
}

// Owns one temporary directory. Declare it before the Database that lives in it, so that it is
// destroyed afterwards and the directory goes last.
class Scratch {
public:
  Scratch() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kavrix-db-bench-XXXXXX").string();
    // mkdtemp replaces the six X's in place, hence the writable string and the copy into dir_ only
    // after it succeeds.
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
  }
  ~Scratch() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string file(const char* name) const { return (dir_ / name).string(); }

private:
  std::filesystem::path dir_;
};

Database open_fresh(const Scratch& scratch, const char* name) {
  auto db = Database::open(scratch.file(name));
  if (!db) throw std::runtime_error(db.error().to_string());
  return std::move(*db);
}

// Called with timing paused. Without it, every iteration after the first would replace existing
// rows instead of inserting new ones.
void clear(Database& db) {
  if (auto r = db.connection().execute_batch("DELETE FROM candles"); !r) throw std::runtime_error(r.error().to_string());
}

void BM_StoreCandles(benchmark::State& state) {
  Scratch scratch;
  Database db = open_fresh(scratch, "ours.db");
  const auto& candles = bars();
  for (auto _ : state) {
    state.PauseTiming();
    clear(db);
    state.ResumeTiming();
    auto stored = db.store_candles("EURUSD", "m1", candles);
    // A short count is a failure too, since the rate below assumes that all kBars rows were
    // written.
    if (!stored || *stored != candles.size()) state.SkipWithError("store_candles failed");
  }
  state.SetItemsProcessed(state.iterations() * kBars);
}

// The expected code is a parameter because a finished insert returns SQLITE_DONE, not SQLITE_OK.
bool check(sqlite3* db, int rc, int expected = SQLITE_OK) {
  if (rc == expected) return true;
  std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
  return false;
}

// The reference: what a hand-written loop on the C API does.
bool insert_plain(sqlite3* db, const std::vector<Candle>& candles) {
  static constexpr const char* kSymbol = "EURUSD";
  static constexpr const char* kTimeframe = "m1";
  // One transaction around the whole batch; otherwise SQLite would commit each row by itself.
  if (!check(db, sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr))) return false;
  sqlite3_stmt* stmt = nullptr;
  if (!check(db, sqlite3_prepare_v2(db,
                                    "INSERT OR REPLACE INTO candles (symbol, timeframe, time_unix, open, high, low, "
                                    "close, tick_volume, volume) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                                    -1, &stmt, nullptr))) {
    return false;
  }
  bool ok = true;
  for (const Candle& c : candles) {
    // SQLITE_STATIC tells SQLite not to copy the text, which is valid here because the literals
    // outlive the statement.
    sqlite3_bind_text(stmt, 1, kSymbol, -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 2, kTimeframe, -1, SQLITE_STATIC);
    sqlite3_bind_int64(stmt, 3, c.time.time_since_epoch().count());
    sqlite3_bind_double(stmt, 4, c.open);
    sqlite3_bind_double(stmt, 5, c.high);
    sqlite3_bind_double(stmt, 6, c.low);
    sqlite3_bind_double(stmt, 7, c.close);
    if (c.tick_volume) {
      sqlite3_bind_double(stmt, 8, *c.tick_volume);
    } else {
      sqlite3_bind_null(stmt, 8);
    }
    if (c.volume) {
      sqlite3_bind_double(stmt, 9, *c.volume);
    } else {
      // Bindings survive sqlite3_reset, so a missing value must be bound as null. Otherwise bar 10
      // would be stored with bar 9's volume, 1009.
      sqlite3_bind_null(stmt, 9);
    }
    if (!check(db, sqlite3_step(stmt), SQLITE_DONE)) {
      ok = false;
      break;
    }
    // A stepped statement must be reset before its parameters can be bound again.
    sqlite3_reset(stmt);
  }
  // Runs after a failed step as well, so the statement is released on both paths; the commit
  // follows only if every row went in.
  sqlite3_finalize(stmt);
  return ok && check(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr));
}

void BM_PlainInsertLoop(benchmark::State& state) {
  Scratch scratch;
  Database db = open_fresh(scratch, "reference.db");  // same file settings and schema
  const auto& candles = bars();
  for (auto _ : state) {
    state.PauseTiming();
    clear(db);
    state.ResumeTiming();
    // Uses the raw handle of the same kind of Database, so only the insert path differs between
    // the two benchmarks.
    if (!insert_plain(db.connection().handle(), candles)) state.SkipWithError("plain insert loop failed");
  }
  state.SetItemsProcessed(state.iterations() * kBars);
}

// Each repetition runs for at least two seconds, counted in CPU time as UseRealTime is not set;
// the ratio itself is taken from real time.
BENCHMARK(BM_StoreCandles)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlainInsertLoop)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  // If the plain loop takes 125 ms and store_candles 100 ms, this prints 1.250.
  return kavrix_bench::run_with_ratio(argc, argv, "db_bench", "BM_StoreCandles", "BM_PlainInsertLoop");
}

/*
 * Checks three lookups that choose trading strategies: picks by symbol and market regime, the
 * extra confirmer for a time of day, and the default primary for a symbol. Picks are turned into
 * one line of text, so a single comparison covers the primary, the confirmers and their order. The
 * session tests build on the others: an hour becomes a bucket number, and that bucket may add one
 * confirmer to picks that often come straight from the symbol table. A changed cell in that table
 * can therefore break both the table test and the session test.
 */
#include "qz_engine/trading/strategy_picks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qz::engine {
namespace {

using MR = MarketRegime;

// "primary; first, second" by registry names.
std::string describe(const StrategyPicks& p) {
  std::string out(p.primary.as_str());
  for (std::size_t i = 0; i < p.confirmers.size(); ++i) {
    // Picks without confirmers give just the primary's name, with no trailing semicolon. Order is
    // part of the text, so swapping two confirmers fails a test.
    out += i == 0 ? "; " : ", ";
    out += p.confirmers[i].as_str();
  }
  return out;
}

TEST(SymbolStrategyPicks, EveryCell) {
  struct Row {
    const char* symbol;
    const char* trending;
    const char* ranging;
    // The trailing underscore is needed because volatile is a C++ keyword.
    const char* volatile_;
    const char* unknown;
  };
  // Confirmer order matters beyond display: the session step overwrites the second of two, so the
  // first one listed is the one that survives. Some columns are uniform across symbols: an unknown
  // regime has hurst_exponent as primary and golden_ratio second, and a volatile one is confirmed
  // by order_blocks and hurst_exponent. Only the primary, or the first confirmer for an unknown
  // regime, varies there.
  const std::vector<Row> rows = {
      {"XAUUSD", "qel-regime-filter; golden_ratio, serial_autocorrelation",
       "keltner_channel; ou_half_life, fair_value_gap", "qel-session-breakout; order_blocks, hurst_exponent",
       "hurst_exponent; supertrend, golden_ratio"},
      {"GBPUSD", "qel-adaptive-trend; break_of_structure, serial_autocorrelation",
       "qel-scalp-master; ou_half_life, golden_ratio", "london_breakout; order_blocks, hurst_exponent",
       "hurst_exponent; qel-scalp-master, golden_ratio"},
      {"USDJPY", "vwap; serial_autocorrelation, golden_ratio", "qel-scalp-master; ou_half_life, fair_value_gap",
       "qel-volume-force; order_blocks, hurst_exponent", "hurst_exponent; vwap, golden_ratio"},
      {"USDCAD", "supertrend; golden_ratio, serial_autocorrelation",
       "head_and_shoulders; ou_half_life, fair_value_gap", "london_breakout; order_blocks, hurst_exponent",
       "hurst_exponent; supertrend, golden_ratio"},
      {"EURUSD", "qel-scalp-master; break_of_structure, golden_ratio",
       "qel-squeeze-hunter; ou_half_life, fair_value_gap", "qel-channel-pulse; order_blocks, hurst_exponent",
       "hurst_exponent; qel-scalp-master, golden_ratio"},
      {"AUDUSD", "vwap; serial_autocorrelation, golden_ratio", "qel-ict-structure; ou_half_life, golden_ratio",
       "asian_range; order_blocks, hurst_exponent", "hurst_exponent; vwap, golden_ratio"},
      {"GBPJPY", "qel-regime-filter; break_of_structure, golden_ratio",
       "qel-scalp-master; ou_half_life, fair_value_gap", "london_breakout; order_blocks, hurst_exponent",
       "hurst_exponent; qel-scalp-master, golden_ratio"},
      {"NZDCAD", "supertrend; serial_autocorrelation, golden_ratio", "qel-scalp-master; ou_half_life, fair_value_gap",
       "qel-session-breakout; order_blocks, hurst_exponent", "hurst_exponent; supertrend, golden_ratio"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(describe(symbol_strategy_picks(r.symbol, MR::Trending)), r.trending) << r.symbol;
    EXPECT_EQ(describe(symbol_strategy_picks(r.symbol, MR::Ranging)), r.ranging) << r.symbol;
    EXPECT_EQ(describe(symbol_strategy_picks(r.symbol, MR::Volatile)), r.volatile_) << r.symbol;
    EXPECT_EQ(describe(symbol_strategy_picks(r.symbol, MR::Unknown)), r.unknown) << r.symbol;
  }
}

TEST(SymbolStrategyPicks, RowsMatchBySubstringOfTheUpperCasedSymbol) {
  // Lower case and broker-style suffixes must not change the row found. A symbol that matches no
  // row, the empty one included, still gets usable picks instead of an error. The Trending column
  // is used because its primaries tell the XAUUSD and EURUSD rows apart from the fallback.
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"xauusd.m", "qel-regime-filter"},   // the XAUUSD row
      {"GOLD", "supertrend"},              // no row names it: the last row
      {"EURUSD.pro", "qel-scalp-master"},
      {"gbpjpy", "qel-regime-filter"},
      {"", "supertrend"},
  };
  for (const auto& [symbol, primary] : rows) {
    EXPECT_EQ(symbol_strategy_picks(symbol, MR::Trending).primary.as_str(), primary) << symbol;
  }
}

TEST(SessionBucket, Hours) {
  // Indexed by hour. Bucket 0 covers 7 and 8, bucket 1 covers 9 to 12, bucket 2 covers 13 to 16
  // and bucket 3 covers 17 to 20. Bucket 4 takes the rest and wraps around midnight, from 21 to 6.
  const std::vector<std::uint8_t> expected = {4, 4, 4, 4, 4, 4, 4, 0, 0, 1, 1, 1,
                                              1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4};
  for (unsigned h = 0; h < 24; ++h) EXPECT_EQ(session_bucket(h), expected[h]) << "hour " << h;
  // An hour past the end of the day falls into bucket 4, which adds no confirmer.
  EXPECT_EQ(session_bucket(24), 4);
}

TEST(AddSessionConfirmer, Table) {
  using K = core::StrategyType::Kind;
  struct Row {
    const char* name;
    StrategyPicks picks;
    std::uint8_t bucket;
    const char* expected;
  };
  // Bucket 0 brings bb_kc_squeeze, 2 brings vwap and 3 brings round_number_levels; other numbers
  // change nothing. A confirmer already in the list leaves the picks as they are, but the primary
  // is not compared, so vwap can appear in both roles. Otherwise the list grows while it has fewer
  // than two entries, and from two on the entry at index 1 is overwritten: macd, obv, cci with
  // bucket 3 becomes macd, round_number_levels, cci.
  const std::vector<Row> rows = {
      {"EURUSD trending at 14:00", symbol_strategy_picks("EURUSD", MR::Trending), session_bucket(14),
       "qel-scalp-master; break_of_structure, vwap"},
      {"USDJPY trending at 14:00: a primary vwap still goes in", symbol_strategy_picks("USDJPY", MR::Trending),
       session_bucket(14), "vwap; serial_autocorrelation, vwap"},
      {"XAUUSD unknown at 08:00", symbol_strategy_picks("XAUUSD", MR::Unknown), session_bucket(8),
       "hurst_exponent; supertrend, bb_kc_squeeze"},
      {"evening session", symbol_strategy_picks("GBPUSD", MR::Volatile), 3,
       "london_breakout; order_blocks, round_number_levels"},
      {"already confirming", symbol_strategy_picks("USDJPY", MR::Unknown), 2, "hurst_exponent; vwap, golden_ratio"},
      {"already the first of two", StrategyPicks{K::Rsi, {K::Vwap, K::Macd}}, 2, "rsi; vwap, macd"},
      {"bucket 1 adds none", symbol_strategy_picks("EURUSD", MR::Trending), 1,
       "qel-scalp-master; break_of_structure, golden_ratio"},
      {"bucket 4 adds none", symbol_strategy_picks("EURUSD", MR::Trending), 4,
       "qel-scalp-master; break_of_structure, golden_ratio"},
      {"unknown bucket adds none", symbol_strategy_picks("EURUSD", MR::Trending), 200,
       "qel-scalp-master; break_of_structure, golden_ratio"},
      {"one confirmer: appended", StrategyPicks{K::Rsi, {K::Macd}}, 0, "rsi; macd, bb_kc_squeeze"},
      {"none: appended", StrategyPicks{K::Rsi, {}}, 2, "rsi; vwap"},
      {"three: the second replaced", StrategyPicks{K::Rsi, {K::Macd, K::Obv, K::Cci}}, 3,
       "rsi; macd, round_number_levels, cci"},
  };
  for (const Row& r : rows) {
    // The cast in the message matters: a std::uint8_t streams as a character, so bucket 2 would
    // print as a control code.
    EXPECT_EQ(describe(add_session_confirmer(r.picks, r.bucket)), r.expected)
        << r.name << ": picks " << describe(r.picks) << ", bucket " << int(r.bucket);
  }
}

TEST(DefaultPrimaryForSymbol, Table) {
  // This lookup is separate from the regime table and has its own fallback: GOLD gives
  // serial_autocorrelation here but supertrend in the trending column above. GBPJPY follows the
  // other yen pairs, not GBPUSD.
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"XAUUSD", "serial_autocorrelation"}, {"xauusd.m", "serial_autocorrelation"},
      {"GOLD", "serial_autocorrelation"},   {"gold.spot", "serial_autocorrelation"},
      {"GBPUSD", "obv"},                    {"USDJPY", "supertrend"},
      {"GBPJPY", "supertrend"},             {"eurjpy", "supertrend"},
      {"EURUSD", "serial_autocorrelation"}, {"", "serial_autocorrelation"},
  };
  for (const auto& [symbol, expected] : rows) {
    EXPECT_EQ(default_primary_for_symbol(symbol).as_str(), expected) << symbol;
  }
}

}  // namespace
}  // namespace qz::engine

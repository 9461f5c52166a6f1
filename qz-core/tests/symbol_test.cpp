#include "qz_core/symbol.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace qz::core;

TEST(Symbol, ClassifiesByTheFirstMatchingCode) {
  struct Row {
    std::string symbol;
    double pip;
    double pip_value;
    double contract;
  } rows[] = {
      {"XAUUSD", 0.1, 10.0, 100.0},
      {"xauusd", 0.1, 10.0, 100.0},           // upper-cased before testing
      {"XAGUSD", 0.1, 10.0, 100.0},
      {"XAUJPY", 0.1, 10.0, 100.0},           // gold before yen
      {"USDJPY", 0.01, 6.6, 100000.0},
      {"eurjpy.m", 0.01, 6.6, 100000.0},
      {"EURUSD", 0.0001, 10.0, 100000.0},
      {"USDSEK", 0.001, 10.0, 100000.0},
      {"USDZAR", 0.001, 10.0, 100000.0},
      {"EURISK", 0.001, 10.0, 100000.0},
      {"SEKJPY", 0.01, 6.6, 100000.0},        // yen before the three-decimal list
      {"BTCUSD", 1.0, 10.0, 1.0},
      {"ETHUSD", 0.1, 10.0, 1.0},
      {"ETHBTC", 1.0, 10.0, 1.0},             // BTC before ETH
      {"LTCUSD", 0.01, 10.0, 1.0},
      {"XRPUSD", 0.01, 10.0, 1.0},
      {"BCHUSD", 0.01, 10.0, 100000.0},       // crypto pip, ordinary contract
      {"ADAUSD", 0.01, 10.0, 100000.0},
      {"US500", 0.0001, 10.0, 1.0},
      {"US30.cash", 0.0001, 10.0, 1.0},
      {"GER40.cash", 0.0001, 10.0, 1.0},
      {"NAS100", 0.0001, 10.0, 1.0},
      {"JPN225", 0.0001, 10.0, 1.0},
      {"AU200", 0.0001, 10.0, 1.0},
      {"XPTUSD", 0.0001, 10.0, 100.0},
      {"XPDUSD", 0.0001, 10.0, 100.0},
      {"XTIUSD", 0.0001, 10.0, 100.0},
      {"XBRUSD", 0.0001, 10.0, 100.0},
      {"XNGUSD", 0.0001, 10.0, 100.0},
      {"GOLD", 0.0001, 10.0, 100000.0},       // no code in it
      {"", 0.0001, 10.0, 100000.0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE("symbol \"" + r.symbol + "\"");
    EXPECT_EQ(pip_size(r.symbol), r.pip);
    EXPECT_EQ(pip_value_per_lot(r.symbol), r.pip_value);
    EXPECT_EQ(contract_size(r.symbol), r.contract);
    const SymbolClass c = classify_symbol(r.symbol);
    EXPECT_EQ(c.name, r.symbol);
    EXPECT_EQ(c.pip_size, r.pip);
    EXPECT_EQ(c.pip_value_per_lot, r.pip_value);
    EXPECT_EQ(c.contract_size, r.contract);
  }
}

TEST(Symbol, UpperCasingFollowsUnicodeAndToleratesBadUtf8) {
  struct Row {
    std::string symbol;
    double pip;
    double contract;
  } rows[] = {
      {"u\u017Fd\u017Fek", 0.001, 100000.0},  // long s upper-cases to S: USDSEK
      {"\u0131nrusd", 0.001, 100000.0},        // dotless i upper-cases to I: INRUSD
      {"ad\u1E9Ausd", 0.01, 100000.0},         // a with half ring becomes A + mark: ADA
      {"\u0149ok", 0.001, 100000.0},           // apostrophe n becomes \u02BC N: NOK
      {"\uFF58\uFF41\uFF55usd", 0.0001, 100000.0},  // full-width xau stays non-ASCII
      {"XA\u00C9U", 0.0001, 100000.0},         // a letter between the code's letters
      {"\u00E9xauusd", 0.1, 100.0},
      {"XAU\xFFUSD", 0.1, 100.0},              // a stray byte matches nothing
      {"\xC3jpy", 0.01, 100000.0},             // a cut-off sequence
      {"usdjpy\xE2\x82", 0.01, 100000.0},      // cut off at the end
  };
  for (const auto& r : rows) {
    SCOPED_TRACE("symbol \"" + r.symbol + "\"");
    EXPECT_EQ(pip_size(r.symbol), r.pip);
    EXPECT_EQ(contract_size(r.symbol), r.contract);
    const SymbolClass c = classify_symbol(r.symbol);
    EXPECT_EQ(c.pip_size, r.pip);
    EXPECT_EQ(c.contract_size, r.contract);
  }
}

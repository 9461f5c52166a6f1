/*
 * Chooses trading strategies for a symbol: a primary and two confirmers looked up by symbol and
 * market regime, plus a confirmer that depends on the hour. An hour goes through session_bucket,
 * and add_session_confirmer takes the resulting bucket number together with picks already made by
 * symbol_strategy_picks. default_primary_for_symbol stands apart: it answers from its own short
 * rules and does not read the table. No function here keeps state between calls.
 */
#include "qz_engine/trading/strategy_picks.hpp"

#include "qz_core/text.hpp"
#include "qz_engine/trading/risk_tracker.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

namespace qz::engine {

using K = core::StrategyType::Kind;

namespace {

struct Cell {
  K primary, first, second;
};

// Columns in the order trending, ranging, volatile, unknown.
struct Row {
  std::string_view text;  // empty: every symbol
  std::array<Cell, 4> by_regime;
};

// Rows are searched from the top and the first match wins, so the row with empty text must stay
// last: placed higher, it would hide the rows below it. Without it the search could reach the end
// of the table, which the lookup does not check for.
constexpr std::array<Row, 8> kPicks{{
    {"XAUUSD",
     {{{K::CombinedHmmRegimeAdxSupertrend, K::GoldenRatio, K::SerialAutocorrelation},
       {K::KeltnerChannel, K::OuHalfLife, K::FairValueGap},
       {K::CombinedOrbEmaVolume, K::OrderBlocks, K::HurstExponent},
       {K::HurstExponent, K::Supertrend, K::GoldenRatio}}}},
    {"GBPUSD",
     {{{K::CombinedKamaStochRsiAdx, K::BreakOfStructure, K::SerialAutocorrelation},
       {K::CombinedStochRsiMacdEmaPullback, K::OuHalfLife, K::GoldenRatio},
       {K::LondonBreakout, K::OrderBlocks, K::HurstExponent},
       {K::HurstExponent, K::CombinedStochRsiMacdEmaPullback, K::GoldenRatio}}}},
    {"USDJPY",
     {{{K::Vwap, K::SerialAutocorrelation, K::GoldenRatio},
       {K::CombinedStochRsiMacdEmaPullback, K::OuHalfLife, K::FairValueGap},
       {K::CombinedVwapCmfEma, K::OrderBlocks, K::HurstExponent},
       {K::HurstExponent, K::Vwap, K::GoldenRatio}}}},
    {"USDCAD",
     {{{K::Supertrend, K::GoldenRatio, K::SerialAutocorrelation},
       {K::HeadAndShoulders, K::OuHalfLife, K::FairValueGap},
       {K::LondonBreakout, K::OrderBlocks, K::HurstExponent},
       {K::HurstExponent, K::Supertrend, K::GoldenRatio}}}},
    {"EURUSD",
     {{{K::CombinedStochRsiMacdEmaPullback, K::BreakOfStructure, K::GoldenRatio},
       {K::CombinedBbSqueezeKcStochRsi, K::OuHalfLife, K::FairValueGap},
       {K::CombinedMacdStochasticKeltner, K::OrderBlocks, K::HurstExponent},
       {K::HurstExponent, K::CombinedStochRsiMacdEmaPullback, K::GoldenRatio}}}},
    {"AUDUSD",
     {{{K::Vwap, K::SerialAutocorrelation, K::GoldenRatio},
       {K::CombinedOrderBlocksFvgBos, K::OuHalfLife, K::GoldenRatio},
       {K::AsianRange, K::OrderBlocks, K::HurstExponent},
       {K::HurstExponent, K::Vwap, K::GoldenRatio}}}},
    {"GBPJPY",
     {{{K::CombinedHmmRegimeAdxSupertrend, K::BreakOfStructure, K::GoldenRatio},
       {K::CombinedStochRsiMacdEmaPullback, K::OuHalfLife, K::FairValueGap},
       {K::LondonBreakout, K::OrderBlocks, K::HurstExponent},
       {K::HurstExponent, K::CombinedStochRsiMacdEmaPullback, K::GoldenRatio}}}},
    {"",
     {{{K::Supertrend, K::SerialAutocorrelation, K::GoldenRatio},
       {K::CombinedStochRsiMacdEmaPullback, K::OuHalfLife, K::FairValueGap},
       {K::CombinedOrbEmaVolume, K::OrderBlocks, K::HurstExponent},
       {K::HurstExponent, K::Supertrend, K::GoldenRatio}}}},
}};

// The result indexes by_regime, so it must follow the column order of Row. A value outside the
// enumerators also lands in column 3, which keeps the index in range.
std::size_t regime_column(MarketRegime regime) {
  switch (regime) {
    case MarketRegime::Trending: return 0;
    case MarketRegime::Ranging: return 1;
    case MarketRegime::Volatile: return 2;
    case MarketRegime::Unknown: break;
  }
  return 3;
}

// Buckets 1 and 4, and numbers beyond them, add no confirmer.
std::optional<core::StrategyType> session_confirmer(std::uint8_t bucket) {
  switch (bucket) {
    case 0: return K::BbKcSqueeze;
    case 2: return K::Vwap;
    case 3: return K::RoundNumberLevels;
    default: return std::nullopt;
  }
}

}  // namespace

StrategyPicks symbol_strategy_picks(std::string_view symbol, MarketRegime regime) {
  // The table's texts are upper case, so the symbol is converted before matching.
  const std::string upper = core::upper_case(symbol);
  // The catch-all row's empty text occurs in every symbol.
  const auto row = std::find_if(kPicks.begin(), kPicks.end(), [&](const Row& r) { return contains_str(r.text, upper); });
  const Cell& cell = row->by_regime[regime_column(regime)];
  return StrategyPicks{cell.primary, {cell.first, cell.second}};
}

// Each band includes its first hour and excludes its last, so 9 is in bucket 1, not 0. Bucket 4
// takes hours 21 to 6, and also values of 24 or more, which are not wrapped.
std::uint8_t session_bucket(unsigned hour_utc) {
  if (hour_utc >= 7 && hour_utc < 9) return 0;
  if (hour_utc >= 9 && hour_utc < 13) return 1;
  if (hour_utc >= 13 && hour_utc < 17) return 2;
  if (hour_utc >= 17 && hour_utc < 21) return 3;
  return 4;
}

StrategyPicks add_session_confirmer(StrategyPicks picks, std::uint8_t bucket) {
  const auto added = session_confirmer(bucket);
  if (!added) return picks;
  if (std::find(picks.confirmers.begin(), picks.confirmers.end(), *added) != picks.confirmers.end()) return picks;
  // With two confirmers present the second gives way, so the list does not grow. For XAUUSD
  // trending at hour 14, bucket 2 gives Vwap, and GoldenRatio, SerialAutocorrelation becomes
  // GoldenRatio, Vwap.
  if (picks.confirmers.size() >= 2) {
    picks.confirmers[1] = *added;
  } else {
    picks.confirmers.push_back(*added);
  }
  return picks;
}

core::StrategyType default_primary_for_symbol(std::string_view symbol) {
  const std::string upper = core::upper_case(symbol);
  if (contains_str("XAUUSD", upper) || contains_str("GOLD", upper)) return K::SerialAutocorrelation;
  if (contains_str("GBPUSD", upper)) return K::Obv;
  // The shorter text also catches crosses: GBPJPY fails the GBPUSD test and gets Supertrend here.
  if (contains_str("USDJPY", upper) || contains_str("JPY", upper)) return K::Supertrend;
  return K::SerialAutocorrelation;
}

}  // namespace qz::engine

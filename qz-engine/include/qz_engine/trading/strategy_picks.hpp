#pragma once

// Fixed tables that choose a bot's strategies when it picks them itself: a
// primary and two confirmers per symbol and market regime, one confirmer for
// the time of day, and a default primary for short timeframes.

#include "qz_core/strategy_type.hpp"
#include "qz_engine/trading/regime.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace qz::engine {

struct StrategyPicks {
  core::StrategyType primary;
  std::vector<core::StrategyType> confirmers;
  bool operator==(const StrategyPicks&) const = default;
};

// The first row whose text occurs in the upper-cased symbol; symbols matching
// none take the catch-all row.
StrategyPicks symbol_strategy_picks(std::string_view symbol, MarketRegime regime);

// The session of a UTC hour: 0 for 07-08, 1 for 09-12, 2 for 13-16, 3 for
// 17-20, 4 for every other hour.
std::uint8_t session_bucket(unsigned hour_utc);

// Adds the session's confirmer ("bb_kc_squeeze", "vwap",
// "round_number_levels" for buckets 0, 2, 3) in place of the second
// confirmer, unless it already confirms.
StrategyPicks add_session_confirmer(StrategyPicks picks, std::uint8_t bucket);

// The primary for short timeframes.
core::StrategyType default_primary_for_symbol(std::string_view symbol);

}  // namespace qz::engine

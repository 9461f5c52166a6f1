#pragma once

// The row of the zone and market-structure tables: bars by their prices,
// the parameters and the line the result must begin with (see describe()).

#include "strategy_rows.hpp"

#include <vector>

namespace qz::indicators::testing::inline zone_rows {

struct Row {
  const char* name;
  std::vector<Ohlc> bars;
  core::ParamMap params;
  const char* expected;
};

inline void expect_rows(const core::Strategy& strategy, const std::vector<Row>& rows) {
  strategy_rows::expect_rows(strategy, rows, [](const Row& r) { return bars(r.bars); });
}

}  // namespace qz::indicators::testing::inline zone_rows

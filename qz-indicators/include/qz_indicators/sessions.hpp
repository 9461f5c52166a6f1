#pragma once

// Range-session breakout strategies.
// Sources in src/sessions/<registry key>.cpp; the registration table includes this header.
//
// Sessions are counted in candles back from the newest one; no strategy reads
// candle times, so the caller's timeframe gives the counts their meaning. A
// window parameter that leaves its window empty answers invalid.

#include "qz_core/strategy.hpp"

namespace qz::indicators {

// "asian_range": fades the edges of the range of range_bars candles that end
// two candles before the newest.
class AsianRangeStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "asian_range"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "ny_killzone": fades the session edges when momentum turns, else follows
// momentum on its side of the session middle.
class NyKillzoneStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "ny_killzone"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "london_breakout": trades a close beyond the Asian range by a buffer.
class LondonBreakoutStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "london_breakout"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "opening_range_breakout": trades a close beyond the opening range, the
// or_bars candles before the newest atr_period.
class OpeningRangeBreakoutStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "opening_range_breakout"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

}  // namespace qz::indicators

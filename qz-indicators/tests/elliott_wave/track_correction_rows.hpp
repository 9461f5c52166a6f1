#pragma once

// One call of track_correction with everything it reads held by value, and
// the checks its tests make of the answer.

#include "elliott_wave/elliott_rows.hpp"

#include "qz_indicators/elliott_wave/track_correction.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qz::indicators::testing::inline track_correction_rows {

struct Call {
  WaveCount count{};
  std::vector<core::Candle> candles{};
  std::optional<std::vector<std::optional<double>>> rsi{};  // absent: no series
  WaveRsiContext ctx{};                                     // its series is set from `rsi`
  FibBufferContext buffers{.atr = 3.0};
  CorrectionSettings settings{};
  std::vector<std::optional<DeltaPoint>> delta{};  // empty: no series

  // Priced at the newest close, as the analysis calls it.
  std::optional<core::TradeSignal> run() const {
    WaveRsiContext c = ctx;
    if (rsi) c.rsi = std::span<const std::optional<double>>(*rsi);
    DeltaSeries d;
    if (!delta.empty()) d.points = std::span<const std::optional<DeltaPoint>>(delta);
    const double price = candles.empty() ? 0.0 : candles.back().close;
    return track_correction(count, candles, candles.size(), price, c, buffers, settings, d);
  }

  // The RSI series switched on with the values at their bars.
  Call& with_rsi(const std::map<std::size_t, double>& values) {
    rsi = std::vector<std::optional<double>>(candles.size());
    for (const auto& [bar, v] : values) (*rsi)[bar] = v;
    ctx.rsi_enabled = true;
    return *this;
  }

  Call& rsi_off() {
    rsi.reset();
    ctx.rsi_enabled = false;
    return *this;
  }

  Call& last_bar(Ohlc bar) {
    candles.back() = at(candles.size() - 1, bar);
    return *this;
  }

  // A delta entry on the newest bar.
  Call& delta_now(double normalized, std::optional<Absorption> absorption) {
    delta.assign(candles.size(), std::nullopt);
    delta.back() = DeltaPoint{.normalized = normalized, .absorption = absorption};
    return *this;
  }
};

// A count at the wave with the impulse and, when given, the correction
// points (WA, WB, WC as far as given).
inline WaveCount count_at(ElliottLabel wave, const ImpulseValidation& impulse,
                          std::vector<std::pair<double, std::uint64_t>> correction = {},
                          CorrectivePattern pattern = CorrectivePattern::SimpleZigzag) {
  WaveCount out{.impulse = impulse, .trend = impulse.direction, .current_wave = wave};
  if (!correction.empty()) {
    CorrectionCount c{.valid = true, .pattern = pattern};
    for (std::size_t k = 0; k < correction.size(); ++k) {
      c.points.push_back(WavePivot{correction[k].first, correction[k].second,
                                   static_cast<ElliottLabel>(static_cast<int>(ElliottLabel::WA) + k), k % 2 == 1});
    }
    out.correction = c;
  }
  return out;
}

// Price p becomes 2 x axis - p: a bullish fixture turned into its bearish twin.
inline std::vector<core::Candle> mirrored(const std::vector<core::Candle>& candles, double axis) {
  std::vector<core::Candle> out;
  for (const auto& c : candles) {
    out.push_back(at(out.size(), {2 * axis - c.open, 2 * axis - c.low, 2 * axis - c.high, 2 * axis - c.close}));
  }
  return out;
}

// "hold 0.45 S3 | reason", "buy | reason", or "none". A hold carrying a stop,
// target, level, tier or ladder says so.
inline std::string describe(const std::optional<core::TradeSignal>& s) {
  if (!s) return "none";
  if (s->action != core::SignalAction::Hold) return fmt::format("{} | {}", core::as_str(s->action), s->reason);
  const bool extra = s->stop_loss || s->take_profit || s->level || s->tier || s->tp_ladder;
  return fmt::format("hold {}{}{} | {}", s->confidence ? fmt::format("{}", *s->confidence) : "-",
                     s->setup ? " " + *s->setup : "", extra ? " (with entry fields)" : "", s->reason);
}

// A change to a base call and the answer it must give.
struct CallRow {
  const char* name;
  std::function<void(Call&)> change;
  const char* expected;
};

inline void expect_rows(const Call& base, const std::vector<CallRow>& rows) {
  for (const auto& row : rows) {
    Call call = base;
    row.change(call);
    EXPECT_EQ(describe(call.run()), row.expected) << row.name;
  }
}

// An entry as the tests expect it; prices within 1e-9.
struct Entry {
  core::SignalAction action = core::SignalAction::Buy;
  std::string reason;
  std::optional<double> stop;
  std::optional<double> take_profit;
  std::optional<std::array<double, 3>> ladder;
  double confidence = 0.0;
  std::string setup;
  std::string tier;
};

inline void expect_entry(const std::optional<core::TradeSignal>& got, const Entry& want, double price,
                         const std::string& name) {
  SCOPED_TRACE(name);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(describe(got), fmt::format("{} | {}", core::as_str(want.action), want.reason));
  EXPECT_EQ(got->price, price);
  EXPECT_EQ(got->level, price);
  EXPECT_EQ(got->setup, want.setup);
  EXPECT_EQ(got->tier, want.tier);
  ASSERT_TRUE(got->confidence.has_value());
  EXPECT_NEAR(*got->confidence, want.confidence, 1e-9);
  const auto near = [](const std::optional<double>& a, const std::optional<double>& b) {
    return a.has_value() == b.has_value() && (!a || std::fabs(*a - *b) <= 1e-9);
  };
  EXPECT_TRUE(near(got->stop_loss, want.stop))
      << "stop " << got->stop_loss.value_or(-1) << " want " << want.stop.value_or(-1);
  EXPECT_TRUE(near(got->take_profit, want.take_profit))
      << "take profit " << got->take_profit.value_or(-1) << " want " << want.take_profit.value_or(-1);
  ASSERT_EQ(got->tp_ladder.has_value(), want.ladder.has_value());
  if (want.ladder) {
    ASSERT_EQ(got->tp_ladder->size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_NEAR((*got->tp_ladder)[k], (*want.ladder)[k], 1e-9)
          << "ladder " << fmt::format("{}", fmt::join(*got->tp_ladder, ", "));
    }
  }
}

}  // namespace qz::indicators::testing

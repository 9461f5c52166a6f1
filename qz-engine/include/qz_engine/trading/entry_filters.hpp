#pragma once

// The second phase of a new entry: an activity check, the quality score and
// its tier (which sets the lot multiplier and rewrites the signal's reason),
// then the higher-timeframe trend, volume, order-flow, VPIN, news and price
// limits. Each filter that blocks logs why; the cycle then ends normally.

#include "qz_core/candle.hpp"
#include "qz_engine/trading/bot_runtime.hpp"
#include "qz_engine/trading/entry_signal.hpp"
#include "qz_engine/trading/interfaces.hpp"
#include "qz_engine/trading/regime.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string_view>

namespace qz::engine {

// Trending 1.0, ranging 0.7, volatile 0.6, unknown 0.8.
double regime_factor(MarketRegime regime);

// 1.0 for tier A (0.8 and above), 0.5 for tier B (0.4 and above); none for
// tier C.
std::optional<double> tier_lot_multiplier(double raw_score);

// 0 to 100, shown in the reason and the log.
double entry_quality(std::optional<double> confidence, double confirm_mult, double regime_factor, double lot_mult);

// Buying minus selling pressure over the five candles before the newest one;
// none with fewer than 7 candles.
std::optional<double> order_flow_delta(std::span<const core::Candle> candles);

// A high-impact release of the last quarter hour whose figure missed its
// forecast by more than 20 %.
struct NewsSurprise {
  NewsEvent event;
  double surprise_pct = 0.0;
  core::SignalAction favoured = core::SignalAction::Buy;
};

// The first released high-impact event with both figures decides; none when
// it surprised by 20 % or less, or when there is no such event.
std::optional<NewsSurprise> news_surprise(std::string_view symbol, std::span<const NewsEvent> events);

// The filter phase; false when the entry is blocked (the reason is logged).
bool entry_filters(BotRuntime& runtime, const BotHandles& handles, const CycleValues& cycle, EntryCandidate& entry);

}  // namespace qz::engine

/*
 * Decides whether an entry candidate may go on to sizing, by running a fixed list of filters until
 * one blocks. Each filter gets the same Filtering references and returns either nothing, to pass,
 * or a Blocked with its gate and log fields. The scoring filter also writes the lot multiplier,
 * quality and reason into the candidate. entry_filters() logs the first block through the kGates
 * row of that gate and returns false. Most missing data, such as too few bars or a failed calendar
 * call, lets the entry pass.
 */
#include "qz_engine/trading/entry_filters.hpp"

#include "cycle_log.hpp"
#include "qz_core/num_format.hpp"
#include "qz_core/text.hpp"
#include "qz_engine/trading/trade_filter.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace qz::engine {

namespace log = core::log;
using core::SignalAction;
using cycle_log::fixed;
using cycle_log::kTarget;

namespace {

std::string reason_or_unknown(const GateResult& g) { return g.reason.value_or("unknown"); }

std::vector<log::Field> surprise_fields(const NewsSurprise& s) {
  return {log::field("event", s.event.name), log::field("actual", s.event.actual.value_or(0.0)),
          log::field("forecast", s.event.forecast.value_or(0.0)), fixed("surprise_pct", s.surprise_pct, 1)};
}

// The symbol, then `fields`: every line of the filters starts so.
std::vector<log::Field> with_symbol(std::string_view symbol, std::vector<log::Field> fields) {
  fields.insert(fields.begin(), log::field("symbol", symbol));
  return fields;
}

}  // namespace

double regime_factor(MarketRegime regime) {
  switch (regime) {
    case MarketRegime::Trending: return 1.0;
    case MarketRegime::Ranging: return 0.7;
    case MarketRegime::Volatile: return 0.6;
    case MarketRegime::Unknown: break;
  }
  return 0.8;
}

// Both bounds are inclusive: 0.8 gives the full lot, 0.4 the half lot, and 0.39 no trade. A NaN
// score fails both comparisons and gives no trade too.
std::optional<double> tier_lot_multiplier(double raw_score) {
  if (raw_score >= 0.8) return 1.0;
  if (raw_score >= 0.4) return 0.5;
  return std::nullopt;
}

// The four terms add up to at most 100 for regime factors up to 1.0: confidence 30, confirmers 25,
// regime 25, lot 20. Without a confidence the first term is half, 15. Example: no confidence,
// confirm 1.0, regime 0.7 and lot 0.5 give 15 + 16.7 + 17.5 + 10 = 59.2.
double entry_quality(std::optional<double> confidence, double confirm_mult, double regime_factor, double lot_mult) {
  const double conf_term = confidence ? std::min(*confidence, 1.0) * 30.0 : 15.0;
  return conf_term + std::min(confirm_mult, 1.5) / 1.5 * 25.0 + regime_factor * 25.0 + std::min(lot_mult, 1.0) * 20.0;
}

// Estimates buying against selling from where each bar closed within its range. A bar from 0 to 10
// that closes at 7.5 on 100 ticks adds 75 to buy and 25 to sell, so 50 to the result.
std::optional<double> order_flow_delta(std::span<const core::Candle> candles) {
  const std::size_t n = candles.size();
  if (n < 7) return std::nullopt;
  double buy = 0.0;
  double sell = 0.0;
  // Takes the five bars before the last one and leaves the last out. With 7 candles these are
  // indexes 1 to 5, and the size check above keeps n - 6 from wrapping round.
  for (std::size_t i = n - 6; i <= n - 2; ++i) {
    const core::Candle& c = candles[i];
    // A bar without range would divide by zero below; the negated form also drops bars with a NaN
    // high or low.
    if (!(c.high > c.low)) continue;
    const double p = (c.close - c.low) / (c.high - c.low);
    // Bars with no tick volume, or less than 1, still count with weight 1.
    const double w = c.tick_volume ? std::max(*c.tick_volume, 1.0) : 1.0;
    buy += w * p;
    sell += w * (1.0 - p);
  }
  return buy - sell;
}

// Looks at the first high-impact event released 1 to 15 minutes ago that has both figures. If its
// surprise is too small the answer is empty, and later events in the list are not tried.
std::optional<NewsSurprise> news_surprise(std::string_view symbol, std::span<const NewsEvent> events) {
  auto it = std::ranges::find_if(events, [](const NewsEvent& e) {
    return e.impact == "high" && e.minutes_until >= -15 && e.minutes_until <= -1 && e.actual && e.forecast;
  });
  if (it == events.end()) return std::nullopt;
  const double actual = *it->actual;
  const double forecast = *it->forecast;
  // Dividing by the absolute forecast keeps the sign right for negative forecasts: -1 against a
  // forecast of -2 is +50%. A forecast within 0.001 of zero counts as no surprise, as the ratio
  // would blow up.
  const double surprise = std::abs(forecast) > 0.001 ? (actual - forecast) / std::abs(forecast) * 100.0 : 0.0;
  if (!(std::abs(surprise) > 20.0)) return std::nullopt;
  // A better figure favours buying when the event's currency leads the symbol, and selling
  // otherwise. For EURUSD, a USD release 30% above forecast gives Sell, and one 30% below gives
  // Buy.
  const bool base = core::upper_case(symbol).starts_with(core::upper_case(it->currency));
  const bool buy = (surprise > 0.0 && base) || (surprise < 0.0 && !base);
  return NewsSurprise{*it, surprise, buy ? SignalAction::Buy : SignalAction::Sell};
}

namespace {

// Each filter that can stop an entry, in the order they run.
enum class Gate {
  // The values double as indexes into kGates, so a new gate needs its row at the same position
  // there.
  AtrActivity,
  TierC,
  H1Trend,
  Volume,
  VolumeDelta,
  Vpin,
  News,
  NewsSurprise,
  LowerLimit,
  UpperLimit,
};

struct GateRow {
  Gate gate;
  std::string_view text;  // the log line when it blocks
  bool replay_prefix;     // "[REPLAY] " before the text in replay
};

constexpr std::array kGates = {
    GateRow{Gate::AtrActivity, "signal blocked by ATR activity filter", true},
    GateRow{Gate::TierC, "Tier C signal blocked: raw_score < 0.40", true},
    GateRow{Gate::H1Trend, "signal blocked by H1 trend filter", true},
    GateRow{Gate::Volume, "signal blocked by volume filter", true},
    GateRow{Gate::VolumeDelta, "signal blocked by volume delta filter (OFI proxy)", true},
    GateRow{Gate::Vpin, "signal blocked by VPIN filter", true},
    GateRow{Gate::News, "skipping trade — high-impact news event within buffer window", false},
    GateRow{Gate::NewsSurprise, "signal conflicts with news surprise — skipping trade", false},
    GateRow{Gate::LowerLimit, "price below lower limit, skipping", false},
    GateRow{Gate::UpperLimit, "price above upper limit, skipping", false},
};

// Runs at compile time, so swapped rows stop the build instead of logging the wrong text.
constexpr bool rows_in_gate_order() {
  for (std::size_t i = 0; i < kGates.size(); ++i) {
    if (kGates[i].gate != static_cast<Gate>(i)) return false;
  }
  return true;
}
static_assert(rows_in_gate_order(), "one row per gate, in the order of the enum");

// A gate that blocked, with the fields of its log line after the symbol.
struct Blocked {
  Gate gate;
  std::vector<log::Field> fields;
};

using Outcome = std::optional<Blocked>;

// References for the length of one entry_filters() call; filters write to the candidate and to the
// measures kept in the runtime.
struct Filtering {
  BotRuntime& rt;
  const BotHandles& handles;
  const CycleValues& cycle;
  EntryCandidate& e;
};

Blocked blocked_by(Gate gate, const GateResult& g) { return {gate, {log::field("reason", reason_or_unknown(g))}}; }

// Too quiet a market, on bars of 6 minutes and more except 1m.
Outcome activity(Filtering& f) {
  if (f.rt.config.timeframe == core::Timeframe::M1 || f.e.bar_minutes < 6) return std::nullopt;
  if (GateResult g = atr_activity_gate(f.cycle.candles); !g.passed) return blocked_by(Gate::AtrActivity, g);
  return std::nullopt;
}

// The quality score: tier C stops the entry; A and B set the lot multiplier,
// the quality and the signal's reason.
Outcome score(Filtering& f) {
  EntryCandidate& e = f.e;
  // Reuses the kept Hurst result if the cycle's candles are the bars that CycleMeasures holds, and
  // runs the analysis again otherwise.
  const double hurst_f = f.rt.measures.hurst_factor(*f.rt.registry, f.cycle.candles);
  const double regime_f = regime_factor(e.regime);

  double weight = 1.0;
  // A strategy with no stored weight counts as 1.0, and a large weight is cut to 2.0 so that it
  // can at most double the score.
  if (auto it = f.rt.weights.find(e.primary_name); it != f.rt.weights.end()) weight = it->second;
  weight = std::min(weight, 2.0);
  // A product, so one weak factor can sink the entry. With confirm 1.0, Hurst 0.85 and weight 1.0,
  // a trending market scores 0.85 and gets the full lot, while a ranging one scores 0.595 and gets
  // half.
  const double raw_score = e.confirm_mult * regime_f * hurst_f * weight;

  const std::optional<double> lot_mult = tier_lot_multiplier(raw_score);
  if (!lot_mult) {
    return Blocked{Gate::TierC,
                   {fixed("raw_score", raw_score, 3), fixed("confirm", e.confirm_mult, 2), fixed("regime", regime_f, 2),
                    fixed("hurst", hurst_f, 2)}};
  }
  e.lot_mult = *lot_mult;

  e.quality = entry_quality(e.signal.confidence, e.confirm_mult, regime_f, e.lot_mult);
  // voters starts with the primary, hence the minus one. It holds confirmers that said Buy or
  // Sell, in either direction, so "2/4" means two of four gave a direction.
  const std::string confirmers = fmt::format("{}/{}", e.voters.size() - 1, e.confirmers.size());
  e.signal.reason = fmt::format("{} (primary: {}, confirmers: {}, Q:{}, lot:{}×)", e.signal.reason, e.primary_name,
                                confirmers, core::format_num(e.quality, 0, false),
                                core::format_num(e.lot_mult, 2, false));
  // Logged before the trend, flow, news and price filters run, so this line does not mean that an
  // order follows.
  log::info(kTarget, cycle_log::prefixed(f.cycle.prefix, "signal generated"),
            {log::field("symbol", f.rt.config.symbol), log::field("action", cycle_log::action_name(e.signal.action)),
             log::field("primary", e.primary_name), log::field("confirmers", confirmers), fixed("quality", e.quality, 0),
             fixed("lot_mult", e.lot_mult, 2), log::field("regime", as_str(e.regime))});
  return std::nullopt;
}

// Against the H1 trend, on bars of 2 to 59 minutes with 60 hourly bars.
Outcome h1_trend(Filtering& f) {
  if (f.e.bar_minutes < 2 || f.e.bar_minutes > 59) return std::nullopt;
  auto hourly = f.handles.market_data->get_candles(f.rt.config.symbol, "1h", 100);
  // A failed fetch or a short history lets the entry pass without a trend check.
  if (!hourly || hourly->size() < 60) return std::nullopt;
  if (GateResult g = htf_trend_gate(*hourly, f.e.signal.action); !g.passed) {
    return Blocked{Gate::H1Trend, {log::field("trend", as_str(g.trend)), log::field("reason", reason_or_unknown(g))}};
  }
  return std::nullopt;
}

// Volume, order flow and VPIN, outside replay only.
Outcome market_flow(Filtering& f) {
  if (f.cycle.replay) return std::nullopt;
  const std::uint32_t bar = f.e.bar_minutes;
  const SignalAction action = f.e.signal.action;
  const std::span<const core::Candle> candles = f.cycle.candles;
  if (bar >= 6) {
    if (GateResult g = volume_gate(candles); !g.passed) return blocked_by(Gate::Volume, g);
  }
  if (bar >= 6 && action != SignalAction::Hold) {
    if (auto delta = order_flow_delta(candles)) {
      // Strict on both sides: a delta of exactly 0 blocks a buy as well as a sell. With fewer than
      // 7 candles there is no delta and the check is skipped.
      const bool passes = action == SignalAction::Buy ? *delta > 0.0 : *delta < 0.0;
      if (!passes) {
        return Blocked{Gate::VolumeDelta,
                       {fixed("delta", *delta, 1), log::field("action", cycle_log::action_name(action))}};
      }
    }
  }
  if (bar >= 15 && candles.size() >= 250) {
    if (GateResult g = vpin_gate(candles); !g.passed) return blocked_by(Gate::Vpin, g);
  }
  return std::nullopt;
}

// A high-impact release within the buffer, or a surprise against the signal;
// a surprise with it is only logged. A failed news check lets the entry pass.
Outcome news(Filtering& f) {
  const core::BotConfig& config = f.rt.config;
  if (!config.news_filter_enabled) return std::nullopt;
  const std::string& symbol = config.symbol;
  const std::uint32_t buffer = config.news_buffer_minutes.value_or(15);
  const std::string threshold = config.news_impact_threshold.value_or("high");
  auto allowed = f.handles.news->news_block_check(symbol, buffer, threshold);
  if (!allowed) {
    log::warn(kTarget, "news filter check failed, proceeding with trade",
              {log::field("symbol", symbol), log::field("error", allowed.error())});
  } else if (!*allowed) {
    return Blocked{Gate::News, {log::field("buffer_minutes", buffer), log::field("threshold", threshold)}};
  }

  auto events = f.handles.news->calendar_events_for(symbol, 0, 1);
  // A failed calendar call becomes an empty list, which holds no surprise and so lets the entry
  // pass.
  const std::vector<NewsEvent> list = events ? std::move(*events) : std::vector<NewsEvent>{};
  auto surprise = news_surprise(symbol, list);
  if (!surprise) return std::nullopt;
  if (f.e.signal.action != surprise->favoured) return Blocked{Gate::NewsSurprise, surprise_fields(*surprise)};
  log::info(kTarget, "news surprise confirms signal direction — boosted entry",
            with_symbol(symbol, surprise_fields(*surprise)));
  return std::nullopt;
}

// The configured price range.
Outcome price_limits(Filtering& f) {
  const core::BotConfig& config = f.rt.config;
  const double price = f.cycle.price;
  // A price equal to a limit is still inside the range, here and for the upper limit.
  if (config.lower_limit && *config.lower_limit > price) {
    return Blocked{Gate::LowerLimit, {log::field("price", price), log::field("lower_limit", *config.lower_limit)}};
  }
  if (config.upper_limit && *config.upper_limit < price) {
    return Blocked{Gate::UpperLimit, {log::field("price", price), log::field("upper_limit", *config.upper_limit)}};
  }
  return std::nullopt;
}

// The order settles which reason gets logged and which calls are made at all: activity and score
// come first, so a weak signal ends before hourly candles or news are requested.
constexpr std::array kFilters = {activity, score, h1_trend, market_flow, news, price_limits};

void log_blocked(std::string_view prefix, std::string_view symbol, Blocked blocked) {
  const GateRow& row = kGates[static_cast<std::size_t>(blocked.gate)];
  const std::string text = row.replay_prefix ? cycle_log::prefixed(prefix, row.text) : std::string(row.text);
  log::info(kTarget, text, with_symbol(symbol, std::move(blocked.fields)));
}

}  // namespace

bool entry_filters(BotRuntime& rt, const BotHandles& handles, const CycleValues& cycle, EntryCandidate& e) {
  Filtering f{rt, handles, cycle, e};
  // The first block ends the loop. The candidate may already carry the lot multiplier and reason
  // from score() by then, so callers should not use it after false.
  for (auto filter : kFilters) {
    if (Outcome blocked = filter(f)) {
      log_blocked(cycle.prefix, rt.config.symbol, std::move(*blocked));
      return false;
    }
  }
  return true;
}

}  // namespace qz::engine

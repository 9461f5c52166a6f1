#include "qz_engine/trading/entry_filters.hpp"

#include "cycle_log.hpp"
#include "qz_core/text.hpp"
#include "qz_engine/trading/trade_filter.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace qz::engine {

namespace log = core::log;
using core::SignalAction;
using cycle_log::fixed;
using cycle_log::kTarget;

namespace {

std::string reason_or_unknown(const GateResult& g) { return g.reason.value_or("unknown"); }

std::vector<log::Field> surprise_fields(std::string_view symbol, const NewsSurprise& s) {
  return {log::field("symbol", symbol), log::field("event", s.event.name),
          log::field("actual", s.event.actual.value_or(0.0)), log::field("forecast", s.event.forecast.value_or(0.0)),
          fixed("surprise_pct", s.surprise_pct, 1)};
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

double hurst_factor(const std::optional<nlohmann::json>& metadata) {
  if (!metadata) return 1.0;
  if (metadata->is_object()) {
    auto it = metadata->find("regime");
    if (it != metadata->end() && it->is_string()) {
      const auto& text = it->get_ref<const std::string&>();
      if (text == "trending") return 1.15;
      if (text == "mean_reverting") return 1.1;
    }
  }
  return 0.85;
}

std::optional<double> tier_lot_multiplier(double raw_score) {
  if (raw_score >= 0.8) return 1.0;
  if (raw_score >= 0.4) return 0.5;
  return std::nullopt;
}

double entry_quality(std::optional<double> confidence, double confirm_mult, double regime_factor, double lot_mult) {
  const double conf_term = confidence ? std::min(*confidence, 1.0) * 30.0 : 15.0;
  return conf_term + std::min(confirm_mult, 1.5) / 1.5 * 25.0 + regime_factor * 25.0 + std::min(lot_mult, 1.0) * 20.0;
}

std::optional<double> order_flow_delta(std::span<const core::Candle> candles) {
  const std::size_t n = candles.size();
  if (n < 7) return std::nullopt;
  double buy = 0.0;
  double sell = 0.0;
  for (std::size_t i = n - 6; i <= n - 2; ++i) {
    const core::Candle& c = candles[i];
    if (!(c.high > c.low)) continue;
    const double p = (c.close - c.low) / (c.high - c.low);
    const double w = c.tick_volume ? std::max(*c.tick_volume, 1.0) : 1.0;
    buy += w * p;
    sell += w * (1.0 - p);
  }
  return buy - sell;
}

std::optional<NewsSurprise> news_surprise(std::string_view symbol, std::span<const NewsEvent> events) {
  auto it = std::ranges::find_if(events, [](const NewsEvent& e) {
    return e.impact == "high" && e.minutes_until >= -15 && e.minutes_until <= -1 && e.actual && e.forecast;
  });
  if (it == events.end()) return std::nullopt;
  const double actual = *it->actual;
  const double forecast = *it->forecast;
  const double surprise = std::abs(forecast) > 0.001 ? (actual - forecast) / std::abs(forecast) * 100.0 : 0.0;
  if (!(std::abs(surprise) > 20.0)) return std::nullopt;
  const bool base = core::upper_case(symbol).starts_with(core::upper_case(it->currency));
  const bool buy = (surprise > 0.0 && base) || (surprise < 0.0 && !base);
  return NewsSurprise{*it, surprise, buy ? SignalAction::Buy : SignalAction::Sell};
}

bool entry_filters(BotRuntime& rt, const BotHandles& handles, const CycleValues& cycle, EntryCandidate& e) {
  const core::BotConfig& config = rt.config;
  const std::string& symbol = config.symbol;
  const std::string& prefix = cycle.prefix;
  const SignalAction action = e.signal.action;

  if (config.timeframe != core::Timeframe::M1 && e.bar_minutes >= 6) {
    if (GateResult g = atr_activity_gate(cycle.candles); !g.passed) {
      log::info(kTarget, cycle_log::prefixed(prefix, "signal blocked by ATR activity filter"),
                {log::field("symbol", symbol), log::field("reason", reason_or_unknown(g))});
      return false;
    }
  }

  const double hurst_f = rt.measures.hurst_factor(*rt.registry, cycle.candles);
  const double regime_f = regime_factor(e.regime);

  double weight = 1.0;
  if (auto it = rt.weights.find(e.primary_name); it != rt.weights.end()) weight = it->second;
  weight = std::min(weight, 2.0);
  const double raw_score = e.confirm_mult * regime_f * hurst_f * weight;

  const std::optional<double> lot_mult = tier_lot_multiplier(raw_score);
  if (!lot_mult) {
    log::info(kTarget, cycle_log::prefixed(prefix, "Tier C signal blocked: raw_score < 0.40"),
              {log::field("symbol", symbol), fixed("raw_score", raw_score, 3), fixed("confirm", e.confirm_mult, 2),
               fixed("regime", regime_f, 2), fixed("hurst", hurst_f, 2)});
    return false;
  }
  e.lot_mult = *lot_mult;

  e.quality = entry_quality(e.signal.confidence, e.confirm_mult, regime_f, e.lot_mult);
  const std::string confirmers = fmt::format("{}/{}", e.voters.size() - 1, e.confirmers.size());
  e.signal.reason = fmt::format("{} (primary: {}, confirmers: {}, Q:{}, lot:{}×)", e.signal.reason, e.primary_name,
                                confirmers, core::format_num(e.quality, 0, false),
                                core::format_num(e.lot_mult, 2, false));
  log::info(kTarget, cycle_log::prefixed(prefix, "signal generated"),
            {log::field("symbol", symbol), log::field("action", cycle_log::action_name(action)),
             log::field("primary", e.primary_name), log::field("confirmers", confirmers), fixed("quality", e.quality, 0),
             fixed("lot_mult", e.lot_mult, 2), log::field("regime", as_str(e.regime))});

  if (e.bar_minutes >= 2 && e.bar_minutes <= 59) {
    auto hourly = handles.market_data->get_candles(symbol, "1h", 100);
    if (hourly && hourly->size() >= 60) {
      if (GateResult g = htf_trend_gate(*hourly, action); !g.passed) {
        log::info(kTarget, cycle_log::prefixed(prefix, "signal blocked by H1 trend filter"),
                  {log::field("symbol", symbol), log::field("trend", as_str(g.trend)),
                   log::field("reason", reason_or_unknown(g))});
        return false;
      }
    }
  }

  if (!cycle.replay) {
    if (e.bar_minutes >= 6) {
      if (GateResult g = volume_gate(cycle.candles); !g.passed) {
        log::info(kTarget, cycle_log::prefixed(prefix, "signal blocked by volume filter"),
                  {log::field("symbol", symbol), log::field("reason", reason_or_unknown(g))});
        return false;
      }
    }
    if (e.bar_minutes >= 6 && action != SignalAction::Hold) {
      if (auto delta = order_flow_delta(cycle.candles)) {
        const bool passes = action == SignalAction::Buy ? *delta > 0.0 : *delta < 0.0;
        if (!passes) {
          log::info(kTarget, cycle_log::prefixed(prefix, "signal blocked by volume delta filter (OFI proxy)"),
                    {log::field("symbol", symbol), fixed("delta", *delta, 1),
                     log::field("action", cycle_log::action_name(action))});
          return false;
        }
      }
    }
    if (e.bar_minutes >= 15 && cycle.candles.size() >= 250) {
      if (GateResult g = vpin_gate(cycle.candles); !g.passed) {
        log::info(kTarget, cycle_log::prefixed(prefix, "signal blocked by VPIN filter"),
                  {log::field("symbol", symbol), log::field("reason", reason_or_unknown(g))});
        return false;
      }
    }
  }

  if (config.news_filter_enabled) {
    const std::uint32_t buffer = config.news_buffer_minutes.value_or(15);
    const std::string threshold = config.news_impact_threshold.value_or("high");
    auto allowed = handles.news->news_block_check(symbol, buffer, threshold);
    if (!allowed) {
      log::warn(kTarget, "news filter check failed, proceeding with trade",
                {log::field("symbol", symbol), log::field("error", allowed.error())});
    } else if (!*allowed) {
      log::info(kTarget, "skipping trade — high-impact news event within buffer window",
                {log::field("symbol", symbol), log::field("buffer_minutes", buffer),
                 log::field("threshold", threshold)});
      return false;
    }

    auto events = handles.news->calendar_events_for(symbol, 0, 1);
    const std::vector<NewsEvent> list = events ? std::move(*events) : std::vector<NewsEvent>{};
    if (auto surprise = news_surprise(symbol, list)) {
      if (action != surprise->favoured) {
        log::info(kTarget, "signal conflicts with news surprise — skipping trade", surprise_fields(symbol, *surprise));
        return false;
      }
      log::info(kTarget, "news surprise confirms signal direction — boosted entry", surprise_fields(symbol, *surprise));
    }
  }

  const double price = cycle.price;
  if (config.lower_limit && *config.lower_limit > price) {
    log::info(kTarget, "price below lower limit, skipping",
              {log::field("symbol", symbol), log::field("price", price),
               log::field("lower_limit", *config.lower_limit)});
    return false;
  }
  if (config.upper_limit && *config.upper_limit < price) {
    log::info(kTarget, "price above upper limit, skipping",
              {log::field("symbol", symbol), log::field("price", price),
               log::field("upper_limit", *config.upper_limit)});
    return false;
  }
  return true;
}

}  // namespace qz::engine

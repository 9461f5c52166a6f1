#include "kavrix_desktop/commands/gold_levels.hpp"

#include "kavrix_desktop/commands/values.hpp"
#include "qz_core/strategy_type.hpp"
#include "qz_core/time.hpp"
#include "qz_engine/registry.hpp"
#include "qz_indicators/resample.hpp"

#include <chrono>
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

namespace kavrix::desktop {
namespace {

using nlohmann::json;
using qz::core::Candle;

// Fewer hourly bars than this give no wave count worth drawing.
constexpr std::size_t kMinHourlyBars = 30;
constexpr int kRoundStep = 50;

// The point's bar index when it is a non-negative JSON integer.
std::optional<std::size_t> point_index(const json& point) {
  auto it = point.find("index");
  if (it == point.end()) return std::nullopt;
  if (it->is_number_unsigned()) return static_cast<std::size_t>(it->get<std::uint64_t>());
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::size_t>(it->get<std::int64_t>());
  return std::nullopt;
}

// The hourly "elliott_wave" view with its points on the base candles; none
// when there are too few hours or the analysis carries no chart data.
std::optional<json> htf_view(const qz::engine::StrategyRegistry& registry, std::span<const Candle> candles) {
  const auto hourly = qz::indicators::resample_candles(candles, 60);
  if (hourly.size() < kMinHourlyBars) return std::nullopt;
  const auto signal =
      registry.analyze(qz::core::StrategyType::ElliottWave, hourly, {{"multi_tf_enabled", 0.0}, {"rsi_enabled", 0.0}});
  if (!signal.metadata || signal.metadata->is_null()) return std::nullopt;
  json htf = {{"timeframe", "1h"}};
  const json& md = *signal.metadata;
  if (!md.is_object()) return htf;
  if (auto it = md.find("impulse_points"); it != md.end() && it->is_array()) {
    htf["impulse_points"] = remap_htf_points(*it, hourly, candles);
  }
  if (auto it = md.find("correction"); it != md.end()) {
    json correction = it->is_object() ? *it : json::object();
    if (auto points = correction.find("points"); points != correction.end() && points->is_array()) {
      *points = remap_htf_points(*points, hourly, candles);
    }
    htf["correction"] = std::move(correction);
  }
  for (const char* key : {"fib_retracements", "fib_expansions", "wave_count", "golden_zone"}) {
    if (auto it = md.find(key); it != md.end()) htf[key] = *it;
  }
  return htf;
}

// Nine levels 50 apart around the close rounded to 50 (halves away from zero).
json round_number_levels(double close) {
  const double base = std::round(close / kRoundStep) * kRoundStep;
  json levels = json::array();
  for (int m = -4; m <= 4; ++m) levels.push_back({{"price", base + kRoundStep * m}, {"step", kRoundStep}});
  return levels;
}

// Minutes of the UTC day; a session runs from `from` to before `to`, the
// Asian one across midnight.
struct SessionHours {
  std::string_view name;
  int from;
  int to;
  bool contains(int minute) const { return from < to ? minute >= from && minute < to : minute >= from || minute < to; }
};
constexpr SessionHours kSessions[] = {
    {"Asian", 22 * 60, 6 * 60},
    {"London", 7 * 60, 12 * 60 + 30},
    {"NY", 12 * 60 + 30, 16 * 60},
};

int minute_of_day(std::chrono::sys_seconds t) {
  const auto since_midnight = t - std::chrono::floor<std::chrono::days>(t);
  return static_cast<int>(std::chrono::floor<std::chrono::minutes>(since_midnight).count());
}

// High then low of each session's last run that has ended: a run still open
// at the newest candle is not complete, so the one before it counts.
json session_levels(std::span<const Candle> candles) {
  std::vector<int> minutes;
  minutes.reserve(candles.size());
  for (const auto& c : candles) minutes.push_back(minute_of_day(c.time));
  json levels = json::array();
  for (const auto& session : kSessions) {
    const auto in = [&](std::size_t i) { return session.contains(minutes[i]); };
    std::size_t end = candles.size();
    while (end > 0 && in(end - 1)) --end;  // the run still open at the newest candle
    while (end > 0 && !in(end - 1)) --end;
    if (end == 0) continue;
    std::size_t begin = end - 1;
    while (begin > 0 && in(begin - 1)) --begin;
    double high = candles[begin].high, low = candles[begin].low;
    for (std::size_t i = begin + 1; i < end; ++i) {
      if (candles[i].high > high) high = candles[i].high;
      if (candles[i].low < low) low = candles[i].low;
    }
    const auto start_unix = qz::core::to_unix(candles[begin].time);
    const auto end_unix = qz::core::to_unix(candles[end - 1].time);
    for (const auto& [kind, price] : {std::pair{"high", high}, std::pair{"low", low}}) {
      levels.push_back({{"session", session.name},
                        {"kind", kind},
                        {"price", number_or_null(price)},
                        {"start_unix", start_unix},
                        {"end_unix", end_unix}});
    }
  }
  return levels;
}

}  // namespace

void gold_levels(const qz::engine::StrategyRegistry& registry, std::span<const Candle> candles, std::uint32_t minutes,
                 json& chart_data) {
  if (!chart_data.is_object() || candles.empty()) return;
  if (minutes < 60) {
    if (auto htf = htf_view(registry, candles)) chart_data["htf"] = std::move(*htf);
  }
  if (const double close = candles.back().close; std::isfinite(close)) {
    chart_data["round_number_levels"] = round_number_levels(close);
  }
  if (auto sessions = session_levels(candles); !sessions.empty()) chart_data["session_levels"] = std::move(sessions);
}

json remap_htf_points(const json& points, std::span<const Candle> hourly, std::span<const Candle> base) {
  json out = json::array();
  if (!points.is_array()) return out;
  for (const auto& point : points) {
    if (!point.is_object()) continue;
    const auto index = point_index(point);
    if (!index || *index >= hourly.size()) continue;
    const auto high_it = point.find("is_high");
    const bool is_high = high_it != point.end() && high_it->is_boolean() && high_it->get<bool>();
    const auto from = hourly[*index].time;
    const auto to = from + std::chrono::minutes(60);
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < base.size(); ++i) {
      if (base[i].time < from || base[i].time >= to) continue;
      if (!best || (is_high ? base[i].high > base[*best].high : base[i].low < base[*best].low)) best = i;
    }
    if (!best) continue;
    json moved = point;
    moved["index"] = *best;
    out.push_back(std::move(moved));
  }
  return out;
}

}  // namespace kavrix::desktop

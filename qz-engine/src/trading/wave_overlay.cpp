/*
 * Turns a wave analysis given as JSON into things to draw on a chart: labelled wave points,
 * Fibonacci levels, a golden zone and trend lines. build_wave_overlay reads the points first,
 * because the zone takes its time span from the first and last of them and the lines join each one
 * to the next. Bar positions become time texts through the candles, and those texts are parsed
 * back to seconds when the outer lines are lengthened. A malformed entry is skipped, filled in or
 * ends the whole build, depending on the list it comes from.
 */
#include "qz_engine/trading/wave_overlay.hpp"

#include "qz_core/time.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace qz::engine {
namespace {

using nlohmann::json;

// The pointer refers into obj, so it must not outlive that JSON value. A missing key gives null.
const json* member(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::optional<double> number_at(const json& obj, const char* key) {
  const json* v = member(obj, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<std::string> text_at(const json& obj, const char* key) {
  const json* v = member(obj, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<bool> flag_at(const json& obj, const char* key) {
  const json* v = member(obj, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

// A bar position: an integer that is not negative. 3.0 is not one.
std::optional<std::uint64_t> index_at(const json& obj, const char* key) {
  const json* v = member(obj, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  // Parsed JSON holds non-negative integers as unsigned, but a value set from a C++ int is signed,
  // so those are accepted here when not negative.
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

struct Point {
  std::string label;
  double price = 0.0;
  std::uint64_t index = 0;
  bool is_high = false;
};

// One missing or mistyped field rejects the point, and build_wave_overlay then gives up the whole
// overlay, so a main count is drawn complete or not at all.
std::optional<Point> strict_point(const json& e) {
  if (!e.is_object() || e.empty()) return std::nullopt;
  auto label = text_at(e, "label");
  auto price = number_at(e, "price");
  auto index = index_at(e, "index");
  auto is_high = flag_at(e, "is_high");
  if (!label || !price || !index || !is_high) return std::nullopt;
  return Point{std::move(*label), *price, *index, *is_high};
}

// Fills gaps instead of rejecting. A missing price becomes 0, which the caller's price > 0 test
// then drops, while a missing label still shows as "?".
Point lenient_point(const json& e) {
  if (!e.is_object()) return Point{"?", 0.0, 0, false};
  return Point{text_at(e, "label").value_or("?"), number_at(e, "price").value_or(0.0),
               index_at(e, "index").value_or(0), flag_at(e, "is_high").value_or(false)};
}

std::string label_time(std::span<const core::Candle> candles, std::uint64_t index) {
  if (candles.empty()) return "";
  // An index past the end is pinned to the last candle instead of being read out of bounds.
  const core::Candle& c = index < candles.size() ? candles[static_cast<std::size_t>(index)] : candles.back();
  return core::format_ea_time(c.time);
}

WaveLabel wave(const Point& p, std::span<const core::Candle> candles, const char* degree) {
  return WaveLabel{p.label, p.price, label_time(candles, p.index), degree, p.is_high};
}

struct FibStyle {
  double ratio;
  double tolerance;
  const char* color;
  const char* style;
  std::int32_t width;
};

constexpr FibStyle kFibStyles[] = {
    {0.236, 0.01, "dimgray", "dot", 1},       {0.382, 0.01, "darkgoldenrod", "dash", 1},
    {0.5, 0.01, "gold", "dash", 1},           {0.618, 0.01, "lime", "solid", 2},
    {0.707, 0.01, "red", "solid", 2},         {0.786, 0.01, "magenta", "dash", 1},
    {1.0, 0.01, "cyan", "dashdot", 1},        {1.618, 0.02, "yellow", "solid", 2},
    {2.618, 0.02, "orangered", "dashdot", 1},
};
constexpr FibStyle kOtherFib{0.0, 0.0, "white", "dash", 1};

// The first row within its tolerance wins, and the bound is strict. 1.63 is 0.012 from 1.618,
// under that row's 0.02, so it takes that style; 0.65 is near no row and gets kOtherFib.
const FibStyle& fib_style(double ratio) {
  for (const auto& row : kFibStyles) {
    if (std::fabs(ratio - row.ratio) < row.tolerance) return row;
  }
  return kOtherFib;
}

// Unix seconds of an expert-advisor time text, or none unless it reads
// exactly "YYYY.MM.DD HH:MM:SS".
std::optional<std::int64_t> parse_time(const std::string& text) {
  if (text.size() != 19 || text[4] != '.' || text[7] != '.' || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  auto digits = [&](std::size_t at, std::size_t len) -> std::optional<int> {
    int v = 0;
    for (std::size_t i = at; i < at + len; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  auto y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2), h = digits(11, 2), mi = digits(14, 2),
       s = digits(17, 2);
  if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{*y}, std::chrono::month{static_cast<unsigned>(*mo)},
                                         std::chrono::day{static_cast<unsigned>(*d)}};
  // Rejects dates that do not exist, such as 2023.02.30, before they are turned into a day count.
  if (!date.ok()) return std::nullopt;
  const auto days = std::chrono::sys_days{date}.time_since_epoch().count();
  return static_cast<std::int64_t>(days) * 86400 + *h * 3600 + *mi * 60 + *s;
}

// Text that does not parse comes back unchanged. Without candles the labels have empty times, so
// the outer lines keep their ends.
std::string shift_time(const std::string& text, std::int64_t seconds) {
  auto t = parse_time(text);
  if (!t) return text;
  return core::format_ea_time(core::from_unix(*t + seconds));
}

// The median gap between consecutive candles, ignoring gaps of nothing or of
// more than a day (weekends, missing sessions); 60 s when there is none.
std::int64_t bar_spacing(std::span<const core::Candle> candles) {
  if (candles.size() < 3) return 60;
  std::vector<std::int64_t> gaps;
  gaps.reserve(candles.size() - 1);
  for (std::size_t i = 1; i < candles.size(); ++i) {
    const std::int64_t gap = std::llabs(core::to_unix(candles[i].time) - core::to_unix(candles[i - 1].time));
    if (gap >= 1 && gap <= 86400) gaps.push_back(gap);
  }
  if (gaps.empty()) return 60;
  std::sort(gaps.begin(), gaps.end());
  // With an even number of gaps this takes the upper of the two middle ones: 60, 60, 300, 300
  // gives 300.
  return gaps[gaps.size() / 2];
}

double slope_of(const TrendLine& line) {
  if (line.time1.empty() || line.time2.empty()) return 0.0;
  auto t1 = parse_time(line.time1), t2 = parse_time(line.time2);
  const std::int64_t dt = t1 && t2 ? *t2 - *t1 : 0;
  // Price change per second. A span of zero or less counts as one second, so the divisor is at
  // least 1.
  return (line.price2 - line.price1) / static_cast<double>(std::max<std::int64_t>(dt, 1));
}

// The colour follows the high and low flags, not the prices; two points of the same kind get gray.
const char* line_color(const WaveLabel& from, const WaveLabel& to) {
  if (!from.is_high && to.is_high) return "limegreen";
  if (from.is_high && !to.is_high) return "tomato";
  return "gray";
}

}  // namespace

std::optional<WaveOverlay> build_wave_overlay(std::string_view symbol, const json& metadata,
                                              std::span<const core::Candle> candles) {
  if (!metadata.is_object()) return std::nullopt;
  WaveOverlay overlay;
  overlay.symbol = std::string(symbol);

  const json* primary = member(metadata, "impulse_points");
  // The RSI pivots are tried only when impulse_points is missing or not an array; an empty array
  // still counts as present.
  if (!primary || !primary->is_array()) primary = member(metadata, "rsi_pivot_points");
  if (primary && primary->is_array()) {
    for (const json& e : *primary) {
      auto p = strict_point(e);
      if (!p) return std::nullopt;
      overlay.waves.push_back(wave(*p, candles, "primary"));
    }
  }
  if (const json* list = member(metadata, "intermediate_waves"); list && list->is_array()) {
    for (const json& e : *list) {
      Point p = lenient_point(e);
      if (p.price > 0.0) overlay.waves.push_back(wave(p, candles, "intermediate"));
    }
  }
  if (const json* correction = member(metadata, "correction"); correction && correction->is_object()) {
    if (const json* points = member(*correction, "points"); points && points->is_array()) {
      for (const json& e : *points) {
        Point p = lenient_point(e);
        if (p.price > 0.0) overlay.waves.push_back(wave(p, candles, "primary"));
      }
    }
  }
  // The code below calls front() and back() on the waves, so an empty list must leave here.
  if (overlay.waves.empty()) return std::nullopt;

  for (const char* key : {"fib_retracements", "fib_expansions"}) {
    const json* list = member(metadata, key);
    if (!list || !list->is_array()) continue;
    for (const json& e : *list) {
      if (!e.is_object() || e.empty()) continue;
      const double price = number_at(e, "price").value_or(0.0);
      if (!(price > 0.0)) continue;
      // A missing ratio counts as 0, which is near no row, so the level is still drawn, in the
      // fallback style.
      const FibStyle& style = fib_style(number_at(e, "ratio").value_or(0.0));
      overlay.fib_levels.push_back(
          FibLevel{text_at(e, "level").value_or(""), price, style.color, style.style, style.width});
    }
  }

  if (const json* zone = member(metadata, "golden_zone"); zone && zone->is_object()) {
    auto low = number_at(*zone, "low"), high = number_at(*zone, "high");
    if (low && high) {
      overlay.golden_zone = GoldenZone{*low, *high, overlay.waves.front().time, overlay.waves.back().time};
    }
  }

  const auto& waves = overlay.waves;
  // Lines join the waves in the order they were added, with no sorting by time. Writing k + 1 <
  // size also avoids an unsigned size - 1.
  for (std::size_t k = 0; k + 1 < waves.size(); ++k) {
    overlay.trendlines.push_back(TrendLine{waves[k].time, waves[k].price, waves[k + 1].time, waves[k + 1].price,
                                           line_color(waves[k], waves[k + 1]), "solid"});
  }
  if (!overlay.trendlines.empty()) {
    // The outer lines run on past the first and last labels so the trend
    // reads beyond the count.
    const std::int64_t extension = 200 * bar_spacing(candles);
    const auto e = static_cast<double>(extension);
    TrendLine& first = overlay.trendlines.front();
    TrendLine& last = overlay.trendlines.back();
    // Both slopes are taken before an end moves, because with two waves first and last are the
    // same line, lengthened at both ends. At 60 s spacing the extension is 12000 s, so a line
    // rising 0.06 over 600 s, or 0.0001 per second, has each outer price moved by 1.2.
    const double first_slope = slope_of(first);
    const double last_slope = slope_of(last);
    // Only the lines' own copies of time and price move; the wave labels and the golden zone keep
    // theirs.
    first.time1 = shift_time(first.time1, -extension);
    first.price1 -= e * first_slope;
    last.time2 = shift_time(last.time2, extension);
    last.price2 += e * last_slope;
  }
  return overlay;
}

}  // namespace qz::engine

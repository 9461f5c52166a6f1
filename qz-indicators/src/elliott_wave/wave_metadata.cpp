/*
 * Turns a wave count and its inputs into a JSON object. build_wave_metadata writes the count and
 * settings unconditionally, then adds RSI, pivot, impulse and correction keys only where their
 * data exists, so readers must expect missing keys. write_impulse_keys does the largest part: it
 * derives Fibonacci levels, rule results and sub-waves from the impulse. Absent RSI readings
 * inside lists become null, which keeps neighbouring entries in place.
 */
#include "qz_indicators/elliott_wave/wave_metadata.hpp"

#include "qz_indicators/elliott_wave/fib_rules.hpp"
#include "qz_indicators/toolkit.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace qz::indicators {

namespace {

constexpr std::size_t kTail = 500;

// Treats a missing series, an index past its end and an empty value alike.
std::optional<double> rsi_at(std::optional<RsiSeries> rsi, std::size_t i) {
  if (!rsi || i >= rsi->size()) return std::nullopt;
  return (*rsi)[i];
}

nlohmann::json optional_number(std::optional<double> v) { return v ? number(*v) : nlohmann::json(nullptr); }

// The RSI of the newest candle whose range holds the price: the level's
// touch. Untouched when no candle holds it or the RSI is absent there.
nlohmann::json levels_json(const std::vector<WaveFibLevel>& ladder, std::span<const core::Candle> candles,
                           std::optional<RsiSeries> rsi) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& level : ladder) {
    std::optional<double> at;
    // Without an RSI series no candles are scanned, so each level reports touched as false
    // whatever the price did.
    if (rsi) {
      // Counts down from the newest candle; testing before the decrement lets the unsigned index
      // stop cleanly at 0.
      for (std::size_t i = candles.size(); i-- > 0;) {
        if (candles[i].low <= level.price && level.price <= candles[i].high) {
          at = rsi_at(rsi, i);
          break;
        }
      }
    }
    out.push_back({{"level", level.label},
                   {"price", number(level.price)},
                   {"ratio", number(level.ratio)},
                   {"rsi_at_level", optional_number(at)},
                   {"touched", at.has_value()}});
  }
  return out;
}

// A rule passes when its name appears in no violation message. The result therefore depends on the
// wording from validate_impulse_rules: if the "Rule 1" text there changed, rule1_pass would turn
// true without notice.
bool none_mentions(const std::vector<std::string>& violations, std::string_view rule) {
  return std::none_of(violations.begin(), violations.end(),
                      [rule](const std::string& v) { return v.find(rule) != std::string::npos; });
}

// Sub-waves of the five impulse legs at half the analysis's threshold.
nlohmann::json intermediate_waves(const ImpulseValidation& impulse, std::span<const core::Candle> candles,
                                  double threshold) {
  static constexpr std::array<std::string_view, 5> kMotive{"(i)", "(ii)", "(iii)", "(iv)", "(v)"};
  static constexpr std::array<std::string_view, 3> kCorrective{"(a)", "(b)", "(c)"};
  const std::size_t n = candles.size();
  nlohmann::json out = nlohmann::json::array();
  for (std::size_t leg = 0; leg < 5; ++leg) {
    const std::uint64_t s = impulse.points[leg].index, e = impulse.points[leg + 1].index;
    // Skips legs too short to subdivide and legs ending past the data. Requiring e > s + 2 also
    // keeps the slice length below from wrapping.
    if (!(e > s + 2 && e <= n)) continue;
    // An end index equal to n is let through above, so it is pulled back to the last candle here.
    const std::uint64_t last = std::min<std::uint64_t>(n - 1, e);
    const auto slice = candles.subspan(s, last - s + 1);
    if (slice.size() < 5) continue;
    const auto sub = zigzag_pivots(slice, slice.size(), threshold / 2.0);
    if (sub.size() < 3) continue;
    // Legs 0, 2 and 4 run with the impulse and take five labels; legs 1 and 3 correct it and take
    // three.
    const bool motive = leg % 2 == 0;
    // Pivots beyond the available labels are dropped, and a leg with fewer uses only the first
    // labels.
    const std::size_t take = std::min(sub.size(), motive ? kMotive.size() : kCorrective.size());
    for (std::size_t k = 0; k < take; ++k) {
      // Sub-pivot indices count from the slice, so s is added to refer to the full candle list:
      // pivot 7 in a leg starting at 40 becomes 47.
      out.push_back({{"label", motive ? kMotive[k] : kCorrective[k]},
                     {"price", number(sub[k].price)},
                     {"index", s + sub[k].index},
                     {"is_high", sub[k].is_high}});
    }
  }
  return out;
}

void write_impulse_keys(nlohmann::json& out, const ImpulseValidation& impulse, std::span<const core::Candle> candles,
                        std::optional<RsiSeries> rsi, double threshold) {
  const double w0 = impulse.points[0].price, w1 = impulse.points[1].price, w2 = impulse.points[2].price;
  out["impulse_valid"] = impulse.valid;
  out["impulse_score"] = number(impulse.score);
  out["fib_retracements"] = levels_json(fib_retracements(w0, w1), candles, rsi);
  out["fib_expansions"] = levels_json(fib_expansions(w0, w1, w2), candles, rsi);
  // Both retracements are measured back from w1. For w0 100 and w1 110 they are 103.82 and 102.14;
  // for a falling first wave the order reverses, so min and max decide which is low.
  const double z1 = w1 - 0.618 * (w1 - w0), z2 = w1 - 0.786 * (w1 - w0);
  out["golden_zone"] = {{"low", number(std::min(z1, z2))}, {"high", number(std::max(z1, z2))}};
  const auto violations = validate_impulse_rules(impulse);
  out["validation"] = {{"rule1_pass", none_mentions(violations, "Rule 1")},
                       {"rule2_pass", none_mentions(violations, "Rule 2")},
                       {"rule3_pass", none_mentions(violations, "Rule 3")},
                       {"guideline_score", number(guideline_score(impulse.points))}};
  auto waves = intermediate_waves(impulse, candles, threshold);
  // The key is left out when no leg could be subdivided, rather than written as an empty array.
  if (!waves.empty()) out["intermediate_waves"] = std::move(waves);
}

nlohmann::json correction_json(const CorrectionCount& correction) {
  nlohmann::json points = nlohmann::json::array();
  for (const auto& p : correction.points) {
    points.push_back(
        {{"label", short_label(p.label)}, {"price", number(p.price)}, {"index", p.index}, {"is_high", p.is_high}});
  }
  return {{"pattern", pattern_text(correction.pattern)},
          {"points", std::move(points)},
          {"confidence", number(correction.confidence)},
          {"a_sub_pivots", correction.a_sub_pivots},
          {"b_sub_pivots", correction.b_sub_pivots}};
}

}  // namespace

// The pivots, threshold and RSI settings are reported as passed in; only the threshold also
// affects a result, through the sub-wave search.
nlohmann::json build_wave_metadata(const WaveCount& count, std::span<const core::Candle> candles, bool gold_mode,
                                   std::span<const ZigzagPivot> pivots, std::optional<RsiSeries> rsi,
                                   double zigzag_threshold, bool rsi_enabled, std::size_t rsi_period) {
  const std::size_t n = candles.size();
  nlohmann::json out = nlohmann::json::object();
  out["wave_count"] = {{"current_wave", label_text(count.current_wave)},
                       {"trend", direction_text(count.trend)},
                       {"completion_pct", number(count.completion_pct)},
                       {"is_diagonal", count.is_diagonal},
                       {"short_term_only", count.short_term_only}};
  out["gold_mode"] = gold_mode;
  out["zigzag_threshold"] = number(zigzag_threshold);
  out["pivot_count"] = pivots.size();
  out["rsi_enabled"] = rsi_enabled;
  out["rsi_period"] = rsi_period;
  if (rsi) {
    if (n > 0) {
      // A missing newest value leaves rsi_current out, while the tail shows it as null.
      if (const auto current = rsi_at(rsi, n - 1)) out["rsi_current"] = number(*current);
    }
    // Keeps the last 500 values. A series of 1200 starts at 700, and adding rsi_series_tail_start
    // to a tail position gives the position in the full series.
    const std::size_t start = rsi->size() > kTail ? rsi->size() - kTail : 0;
    nlohmann::json tail = nlohmann::json::array();
    for (std::size_t i = start; i < rsi->size(); ++i) tail.push_back(optional_number((*rsi)[i]));
    out["rsi_series_tail"] = std::move(tail);
    out["rsi_series_tail_start"] = start;
  }
  if (pivots.size() >= 3) {
    // These points are the newest zigzag pivots, up to six and oldest first, labelled "0" upwards.
    // They are not taken from count.impulse, so they appear without a counted impulse and may
    // differ from its points.
    const auto newest = pivots.last(std::min<std::size_t>(6, pivots.size()));
    nlohmann::json points = nlohmann::json::array();
    for (std::size_t k = 0; k < newest.size(); ++k) {
      const ZigzagPivot& p = newest[k];
      points.push_back({{"label", std::to_string(k)},
                        {"price", number(p.price)},
                        {"index", p.index},
                        {"is_high", p.is_high},
                        {"degree", "primary"},
                        {"rsi", optional_number(rsi_at(rsi, p.index))}});
    }
    out["impulse_points"] = std::move(points);
  }
  // Both optionals are tested separately, so a correction can be written without an impulse and
  // the reverse.
  if (count.impulse) write_impulse_keys(out, *count.impulse, candles, rsi, zigzag_threshold);
  if (count.correction) out["correction"] = correction_json(*count.correction);
  return out;
}

}  // namespace qz::indicators

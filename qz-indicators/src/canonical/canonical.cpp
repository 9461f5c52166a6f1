/*
 * Turns raw parameters and candles into bounded settings and measures of each bar, and graded
 * entries into a signal with its metadata. Entries refer to candles by index, so the functions
 * that take both need the same candle span the entries were graded on, with the entries ordered
 * oldest first. finish_analysis is the closing step: it completes the metadata, then lets
 * canonical_signal choose the entry to trade. No state is kept between calls; the caller's
 * last_signal_ts is what holds back an entry already signalled.
 */
#include "canonical/canonical.hpp"

#include "qz_core/math.hpp"
#include "qz_core/time.hpp"
#include "qz_indicators/elliott_wave/fib_rules.hpp"
#include "qz_indicators/param_table.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qz::indicators {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::size_t kMaxTrades = 200;

std::size_t index_of(WaveSetupEvent setup) { return static_cast<std::size_t>(setup); }

}  // namespace

std::string_view side_text(EntrySide side) { return side == EntrySide::Buy ? "Buy" : "Sell"; }

double bounded_param(const ParamMap& params, const ParamSpec& row, double bound) {
  // std::fmax returns the other operand when one is NaN, whereas std::max(NaN, bound) would return
  // the NaN.
  return std::fmax(param(params, row), bound);
}

std::size_t bounded_count(const ParamMap& params, const ParamSpec& row, double bound) {
  // The bound is applied before the conversion: with a bound of 2, a value of 1 or NaN gives 2,
  // and 2.9 also gives 2.
  return to_count(bounded_param(params, row, bound));
}

std::int64_t last_signal_ts(const ParamMap& params) {
  const double v = param(params, "last_signal_ts", 0.0);
  if (std::isnan(v)) return 0;
  // 2^63 is exact as a double, while the largest 64-bit integer is not. Casting a double outside
  // the integer range is undefined, so both limits are tested before the cast; -2^63 itself fits,
  // hence the strict lower test.
  constexpr double two63 = 9223372036854775808.0;
  if (v >= two63) return std::numeric_limits<std::int64_t>::max();
  if (v < -two63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);  // truncates toward zero
}

// The default periods of 14 need 64 candles.
std::size_t CommonParams::required_candles() const { return add_counts(std::max(rsi_period, atr_period), 50); }

CommonParams read_common_params(const ParamMap& params) {
  // The periods are held to at least 2 and the pip size above zero, while min_confidence and
  // fixed_sl_pips pass through unbounded.
  return CommonParams{.min_confidence = param(params, kCommonParams["min_confidence"]),
                      .rsi_period = bounded_count(params, kCommonParams["rsi_period"], 2.0),
                      .atr_period = bounded_count(params, kCommonParams["atr_period"], 2.0),
                      .w3_fade_only = flag_param(params, kCommonParams["setup_filter"]),
                      .fib_wide = flag_param(params, kCommonParams["fib_mode"]),
                      .fixed_sl_pips = param(params, kCommonParams["fixed_sl_pips"]),
                      .pip_size = bounded_param(params, kCommonParams["pip_size"], 0.000001),
                      .last_ts = last_signal_ts(params)};
}

std::optional<double> pip_distance(double pips, double pip_size) {
  // The negated test also turns NaN into no distance. With a pip size of 0.1, 30 pips are a
  // distance of 3.
  if (!(pips > 0.0)) return std::nullopt;
  return pips * pip_size;
}

nlohmann::json optional_pips(double pips) { return pips > 0.0 ? number(pips) : nlohmann::json(nullptr); }

std::vector<double> rsi_or_neutral(std::span<const Candle> candles, std::size_t period) {
  const auto series = rsi_series(candles, period);
  std::vector<double> out;
  out.reserve(series.size());
  // 50 is the middle of the RSI scale, and since equal neighbours are never a strict turn, a run
  // of warm-up values cannot produce one in rsi_turn.
  for (const auto& v : series) out.push_back(v.value_or(50.0));
  return out;
}

std::vector<double> atr_by_bar(std::span<const Candle> candles, std::size_t period) {
  std::vector<double> out(candles.size(), 0.0);
  const auto tr = core::math::true_range(candles);
  const auto smooth = core::math::wilder_smooth(tr, period);
  // With a period of 14 the first smoothed value goes to bar 13. The period must be at least 1, or
  // the index would wrap; read_common_params gives at least 2.
  for (std::size_t j = 0; j < smooth.size(); ++j) out[j + period - 1] = smooth[j];
  return out;
}

std::optional<double> choppiness_ratio(std::span<const Candle> candles, std::size_t i) {
  if (i < 9) return std::nullopt;
  double path = 0.0;
  // Nine changes of 1 in the same direction give 9 / 9 = 1, the smallest ratio possible. Six up
  // and three down give 9 / 3 = 3.
  for (std::size_t k = i - 8; k <= i; ++k) path += std::fabs(candles[k].close - candles[k - 1].close);
  const double net = std::fabs(candles[i].close - candles[i - 9].close);
  if (!(net > kEps)) return kInf;
  return path / net;
}

bool motion_ok(std::span<const Candle> candles, std::size_t i) {
  if (i < 9) return false;
  // The range covers ten bars, i - 9 to i, the same bars whose closes the choppiness ratio reads.
  double high = candles[i - 9].high, low = candles[i - 9].low;
  for (std::size_t k = i - 8; k <= i; ++k) {
    high = std::max(high, candles[k].high);
    low = std::min(low, candles[k].low);
  }
  // The ten-bar range must be at least 0.015 % of the close, which is 0.3 at a close of 2000. The
  // negated form rejects NaN as well, and kEps keeps a zero close from dividing by zero.
  if (!((high - low) / std::max(std::fabs(candles[i].close), kEps) >= 0.00015)) return false;
  // The ratio is present because i is at least 9 here. Seven changes of 1 up and two down give 9 /
  // 5 = 1.8 and pass, while six up and three down give 3 and fail.
  return *choppiness_ratio(candles, i) <= 2.0;
}

namespace {

// A strict RSI trough (sign +1) or peak (sign -1) within the ten bars before
// i, searched from the newest; then the swing into it must be at least 6
// points and the RSI must have left it in the turn's direction.
bool rsi_turn(std::span<const double> rsi, std::size_t i, double sign) {
  // A turn needs a neighbour on each side, the later one being bar i at the latest.
  if (i < 2) return false;
  const std::size_t lo = i >= 10 ? i - 10 : 0;
  // For i = 20, k runs from 19 down to 11. Stopping at lo + 1 keeps k - 1 inside the ten bars and
  // the unsigned k from wrapping.
  for (std::size_t k = i - 1; k >= lo + 1; --k) {
    if (!(sign * (rsi[k - 1] - rsi[k]) > 0.0 && sign * (rsi[k + 1] - rsi[k]) > 0.0)) continue;
    // Bull: highest RSI before the trough minus the trough; bear mirrored.
    double swing = 0.0;
    for (std::size_t j = lo; j <= k; ++j) swing = std::max(swing, sign * (rsi[j] - rsi[k]));
    // The newest turn alone decides, so a swing that is too small returns false without trying an
    // older one. A fall from 40 to 32 followed by 35 is a bull turn; a fall from 40 to 35 is not,
    // at 5 points.
    return swing >= 6.0 && sign * (rsi[i] - rsi[k]) > 0.0;
  }
  return false;
}

}  // namespace

BarMotion bar_motion(std::span<const Candle> candles, std::span<const double> rsi, std::size_t i) {
  BarMotion m;
  m.bull_turn = rsi_turn(rsi, i, 1.0);
  m.bear_turn = rsi_turn(rsi, i, -1.0);
  if (i >= 9) {
    // The end iterator is one past bar i, so rsi must hold at least i + 1 values. Before bar 9
    // rsi_active stays false.
    const auto [lo, hi] = std::minmax_element(rsi.begin() + static_cast<std::ptrdiff_t>(i - 9),
                                              rsi.begin() + static_cast<std::ptrdiff_t>(i + 1));
    m.rsi_active = *hi - *lo >= 6.0;
  }
  m.motion_ok = motion_ok(candles, i);
  return m;
}

Window ratio_window(WaveSetupEvent setup, double f, bool wide) {
  // f widens a window at both ends: the strict W2 window with f = 0.05 runs from 0.568 to 0.757.
  // The wide flag changes W2 and W4 alone.
  switch (setup) {
    case WaveSetupEvent::EndOfSubW2:
      return wide ? Window{0.236 - f, 0.786 + f} : Window{0.618 - f, 0.707 + f};
    case WaveSetupEvent::EndOfSubW3Fade:
      return {1.618 - f, kInf};
    case WaveSetupEvent::EndOfSubW4:
      return wide ? Window{0.236 - f, 0.618 + f} : Window{0.382 - f, 0.6 + f};
    case WaveSetupEvent::EndOfSubW5Reversal:
      return {0.61 - f, 1.0 + f};
    case WaveSetupEvent::EndOfSubWB:
      return {0.61 - f, 0.7 + f};
    case WaveSetupEvent::EndOfSubWCReversal:
      return {0.85 - f, 1.3 + f};
  }
  // For a value that is none of the setups, lo lies above hi, so holds() is false for every ratio.
  return {kInf, -kInf};
}

Window rsi_window(WaveSetupEvent setup, EntrySide side, double t) {
  // Each sell window mirrors its buy window around 50, as 25 to 30 becomes 70 to 75 for the W3
  // fade. An edit to one side needs the matching edit to the other.
  const bool buy = side == EntrySide::Buy;
  switch (setup) {
    case WaveSetupEvent::EndOfSubW2:
      return buy ? Window{25 - t, 25 + t} : Window{75 - t, 75 + t};
    case WaveSetupEvent::EndOfSubW3Fade:
      return buy ? Window{25 - t, 30 + t} : Window{70 - t, 75 + t};
    case WaveSetupEvent::EndOfSubW4:
      return buy ? Window{40 - t, 50 + t} : Window{50 - t, 60 + t};
    case WaveSetupEvent::EndOfSubW5Reversal:
      return buy ? Window{-kInf, 30 + t} : Window{70 - t, kInf};
    case WaveSetupEvent::EndOfSubWB:
      return buy ? Window{35 - t, 40 + t} : Window{60 - t, 65 + t};
    case WaveSetupEvent::EndOfSubWCReversal:
      return buy ? Window{20 - t, 30 + t} : Window{70 - t, 80 + t};
  }
  return {kInf, -kInf};
}

EntrySide setup_side(WaveSetupEvent setup, bool falling) {
  switch (setup) {
    case WaveSetupEvent::EndOfSubW2:
    case WaveSetupEvent::EndOfSubW4:
    case WaveSetupEvent::EndOfSubWB:
      return falling ? EntrySide::Sell : EntrySide::Buy;
    case WaveSetupEvent::EndOfSubW3Fade:
    case WaveSetupEvent::EndOfSubW5Reversal:
    case WaveSetupEvent::EndOfSubWCReversal:
      break;
  }
  return falling ? EntrySide::Buy : EntrySide::Sell;
}

double fixed_confidence(WaveSetupEvent setup) {
  // The enum's numeric value picks the slot, so reordering WaveSetupEvent would move confidences
  // to other setups. W2 gets its own from w2_base_confidence.
  constexpr double kFixed[] = {0.0, 0.55, 0.6, 0.65, 0.55, 0.7};
  return kFixed[index_of(setup)];
}

double w2_base_confidence(double ratio) {
  // A ratio of 0.65 gives 0.5 and one of 0.68 gives 0.35. From 0.06 away the clamp holds the
  // result at 0.2, so a ratio let in by a wide window still keeps some confidence.
  const double c = std::clamp(1.0 - std::fabs(ratio - 0.65) / 0.1, 0.4, 1.0);
  return c * 0.5;
}

std::optional<double> canonical_stop_loss(EntrySide side, const CanonicalConfig& config, double level, double atr,
                                          double entry) {
  const bool buy = side == EntrySide::Buy;
  if (config.fixed_sl) return buy ? entry - *config.fixed_sl : entry + *config.fixed_sl;
  // The clamp needs low <= high, which only a positive entry gives.
  if (!(entry > 0.0) || !std::isfinite(entry)) return std::nullopt;
  // With the default percentages, a buy at 2000 allows a distance of 4 to 10. A level of 1995 with
  // an ATR of 4 has a buffer of 1, hence a distance of 6 and a stop at 1994; a level of 1980 would
  // be held at 1990.
  const double low = entry * config.sl_min_pct;
  const double high = entry * config.sl_max_pct;
  const double buffer = config.sl_atr_buffer * atr;
  // The absolute distance is taken off the entry, so a level above a buy's entry still puts the
  // stop below it.
  if (buy) return entry - std::clamp(std::fabs(entry - (level - buffer)), low, high);
  return entry + std::clamp(std::fabs(entry - (level + buffer)), low, high);
}

std::vector<CanonicalEntry> filter_entries(const std::vector<CanonicalEntry>& entries, bool w3_fade_only) {
  if (!w3_fade_only) return entries;
  std::vector<CanonicalEntry> out;
  for (const auto& e : entries) {
    if (e.setup == WaveSetupEvent::EndOfSubW3Fade) out.push_back(e);
  }
  return out;
}

core::Signal canonical_signal(std::span<const Candle> candles, const std::vector<CanonicalEntry>& kept,
                              std::int64_t last_ts, std::string summary, nlohmann::json metadata) {
  const std::size_t n = candles.size();
  const CanonicalEntry* chosen = nullptr;
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    // With 100 candles, bars 96 to 99 qualify. Breaking off here relies on kept being ordered
    // oldest first.
    if (n - 1 - it->bar > 3) break;  // older entries are older still
    // The strict comparison keeps an entry whose time equals last_ts from being signalled again.
    if (core::to_unix(candles[it->bar].time) > last_ts) {
      chosen = &*it;
      break;
    }
  }
  if (!chosen) {
    // The metadata goes out even without a signal, so the entries and pivots found stay visible to
    // the caller.
    return core::Signal{.signal = std::nullopt, .error = std::move(summary), .metadata = std::move(metadata),
                        .valid = false};
  }
  const CanonicalEntry& e = *chosen;
  TradeSignal t{.action = e.side == EntrySide::Buy ? SignalAction::Buy : SignalAction::Sell,
                .price = e.entry,
                .reason = e.reason,
                .stop_loss = e.stop_loss,
                .take_profit = e.tp1,
                .confidence = e.confidence,
                .setup = std::string(debug_text(e.setup))};
  // A ladder with a target that is not a price is no ladder.
  if (std::isfinite(e.tp1) && std::isfinite(e.tp2) && std::isfinite(e.tp3)) t.tp_ladder = {{e.tp1, e.tp2, e.tp3}};
  core::Signal s = valid(std::move(t), std::move(metadata));
  // The summary also fills error on a valid result, so callers must go by the valid flag and not
  // by an empty error.
  s.error = std::move(summary);
  return s;
}

core::Signal finish_analysis(std::string_view engine, std::string_view summary_key, std::span<const Candle> candles, const CommonParams& common,
                             nlohmann::json own_config, std::size_t recorded, const std::vector<CanonicalEntry>& kept,
                             nlohmann::json metadata) {
  nlohmann::json config = std::move(own_config);
  // The shared members are written after the strategy's own, so they replace any own member of the
  // same name.
  config["min_confidence"] = number(common.min_confidence);
  config["rsi_period"] = common.rsi_period;
  config["atr_period"] = common.atr_period;
  config["setup_filter"] = common.w3_fade_only ? "w3fade" : "all";
  config["fib_mode"] = common.fib_wide ? "wide" : "strict";
  config["fixed_sl_pips"] = optional_pips(common.fixed_sl_pips);
  config["pip_size"] = number(common.pip_size);
  // The entries and the summary must be in place before metadata is moved into canonical_signal
  // below.
  write_entries(metadata, candles, kept);
  metadata[std::string(summary_key)] = {{"engine", engine},
                                        {"version", "1.0"},
                                        {"config", std::move(config)},
                                        {"total_entries", kept.size()},
                                        {"candles_analyzed", candles.size()}};
  return canonical_signal(candles, kept, common.last_ts,
                          fmt::format("{}: {} entries ({} after filter)", engine, recorded, kept.size()),
                          std::move(metadata));
}

void write_fib_levels(nlohmann::json& out, std::span<const double> prices) {
  const std::size_t k = prices.size();
  const auto levels = [](const std::vector<WaveFibLevel>& ladder) {
    nlohmann::json arr = nlohmann::json::array();
    for (const auto& l : ladder) arr.push_back({{"level", l.label}, {"price", number(l.price)}, {"ratio", number(l.ratio)}});
    return arr;
  };
  // One leg needs two pivots. With fewer, the keys are still written, with empty arrays and a null
  // zone.
  if (k < 2) {
    out["fib_retracements"] = nlohmann::json::array();
    out["fib_expansions"] = nlohmann::json::array();
    out["golden_zone"] = nullptr;
    return;
  }
  const double b = prices[k - 2], c = prices[k - 1];
  out["fib_retracements"] = levels(fib_retracements(b, c));
  // The zone lies 61.8 % to 78.6 % of the way back along the last leg: from 100 up to 200 it is
  // 121.4 to 138.2. On a falling leg z1 is the lower price, so min and max put the ends in order.
  const double z1 = c - 0.618 * (c - b), z2 = c - 0.786 * (c - b);
  out["golden_zone"] = {{"low", number(std::min(z1, z2))}, {"high", number(std::max(z1, z2))}};
  out["fib_expansions"] = k >= 3 ? levels(fib_expansions(prices[k - 3], b, c)) : nlohmann::json::array();
}

nlohmann::json CanonicalImpulsePoint::to_json() const {
  return {{"label", std::to_string(j)}, {"price", number(pivot.price)}, {"index", pivot.index}, {"is_high", !pivot.is_low}};
}

nlohmann::json RsiPivot::to_json() const {
  return {{"label", std::to_string(j)},
          {"rsi", number(pivot.rsi)},
          {"price", number(pivot.price)},
          {"index", pivot.index},
          {"is_high", !pivot.is_low}};
}

nlohmann::json CanonicalEntryMarker::to_json() const {
  return {{"time", time}, {"action", side_text(action)}, {"label", short_code(label)}, {"price", number(price)}};
}

nlohmann::json CanonicalTradeRecord::to_json() const {
  // The record only borrows its entry, which must be non-null and alive here; write_entries passes
  // an element of kept and serializes it at once.
  const CanonicalEntry& e = *entry;
  return {{"entryTime", entry_time},
          {"side", side_text(e.side)},
          {"entryPrice", number(e.entry)},
          {"sl", number(e.stop_loss)},
          {"tp1", number(e.tp1)},
          {"tp2", number(e.tp2)},
          {"tp3", number(e.tp3)},
          {"setup", debug_text(e.setup)},
          {"confidence", number(e.confidence)},
          {"reason", e.reason}};
}

void write_entries(nlohmann::json& out, std::span<const Candle> candles, const std::vector<CanonicalEntry>& kept) {
  nlohmann::json markers = nlohmann::json::array();
  nlohmann::json trades = nlohmann::json::array();
  for (std::size_t j = 0; j < kept.size(); ++j) {
    const CanonicalEntry& e = kept[j];
    // The bar is not checked against the span, so each entry must point inside candles.
    const std::int64_t time = core::to_unix(candles[e.bar].time);
    markers.push_back(CanonicalEntryMarker{time, e.side, e.setup, e.entry}.to_json());
    if (j < kMaxTrades) trades.push_back(CanonicalTradeRecord{time, &e}.to_json());
  }
  out["entry_markers"] = std::move(markers);
  out["trades"] = std::move(trades);
}

}  // namespace qz::indicators

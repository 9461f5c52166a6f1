/*
 * Routes a wave count to the setup that handles its current wave, and supplies the readings those
 * setups share. track_correction bundles its arguments into a Setup, whose methods read RSI,
 * tolerances, candle triggers and delta at the evaluated bar. Setups end in Setup::hold for a
 * status without a trade, or in enter, which turns an Entry into a signal. The free functions
 * below them classify pullbacks and RSI turns without needing a Setup.
 */
#include "qz_indicators/elliott_wave/track_correction.hpp"

#include "elliott_wave/wave_position.hpp"
#include "qz_indicators/elliott_wave/correction.hpp"
#include "qz_indicators/toolkit.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qz::indicators {

namespace wave_position {

// Absent covers three cases alike: no series, an index past its end, and a bar with no value.
std::optional<double> Setup::rsi_at(std::uint64_t index) const {
  if (!rsi.rsi || index >= rsi.rsi->size()) return std::nullopt;
  return (*rsi.rsi)[index];
}

std::optional<double> Setup::rsi_now() const {
  // Without this check n - 1 would wrap round to a huge index.
  if (n == 0) return std::nullopt;
  return rsi_at(n - 1);
}

// fmax floors a NaN term to 0, so a missing ATR leaves the price term.
double Setup::pocket_tol() const {
  // The wider of an ATR share and a price share wins. With ATR 2, factor 0.25, price 1000 and
  // static share 0.001, that is max(0.5, 1.0) = 1.0.
  return std::fmax(std::fmax(buffers.atr * buffers.fib_buffer_atr_k, 0.0),
                   std::fmax(std::fabs(price) * buffers.fib_buffer_static_pct, 0.0));
}

double Setup::confluence_tol() const {
  return std::fmax(std::fmax(buffers.atr * buffers.fib_buffer_confluence_atr_k, 0.0),
                   std::fmax(std::fabs(price) * buffers.fib_buffer_confluence_static_pct, 0.0));
}

std::optional<std::string> Setup::trigger(bool bearish) const { return candle_trigger(candles, n, bearish); }

DeltaVerdict Setup::delta_now(bool bearish) const {
  if (n == 0) return {};
  return delta_gate(delta, n - 1, bearish);
}

core::TradeSignal Setup::hold(double confidence, std::string reason, std::optional<std::string_view> code) const {
  core::TradeSignal out{.action = core::SignalAction::Hold,
                        .price = price,
                        .reason = std::move(reason),
                        .confidence = confidence};
  if (code) out.setup = std::string(*code);
  return out;
}

// Mirroring swaps the bounds so that lo stays below hi: 40 to 55 becomes 45 to 60 for a falling
// impulse.
RsiBand rsi_band(bool bull, double low, double high) {
  return bull ? RsiBand{low, high} : RsiBand{100.0 - high, 100.0 - low};
}

// Uses the unsigned distance, so the target falls on the profit side whichever side the stop is
// on. A sell at 100 with its stop at 101.5 gives 98.5.
double one_r(bool sell, double price, double stop) {
  return sell ? price - std::fabs(price - stop) : price + std::fabs(price - stop);
}

// The ratio bounds are exact here, unlike level_in_pocket, which widens them by 0.01 and consumes
// levels.
bool level_near(const std::vector<WaveFibLevel>& levels, double lo, double hi, double price, double tol) {
  return std::any_of(levels.begin(), levels.end(), [&](const WaveFibLevel& l) {
    return l.ratio >= lo && l.ratio <= hi && std::fabs(price - l.price) <= tol;
  });
}

std::optional<double> level_at(const std::vector<WaveFibLevel>& levels, double ratio, double within) {
  // Returns the first level within range in list order, not the nearest, so `within` should stay
  // smaller than the gap between ratios.
  for (const auto& l : levels) {
    if (std::fabs(l.ratio - ratio) <= within) return l.price;
  }
  return std::nullopt;
}

core::TradeSignal enter(const Setup& s, Entry entry) {
  core::TradeSignal out = entry.sell ? sell_signal(std::move(entry.reason), s.price)
                                     : buy_signal(std::move(entry.reason), s.price);
  if (std::isfinite(entry.stop)) out.stop_loss = entry.stop;
  if (std::isfinite(entry.take_profit)) out.take_profit = entry.take_profit;
  out.confidence = entry.confidence;
  out.level = s.price;
  out.setup = std::string(entry.setup);
  out.tier = std::string(1, entry.tier);
  // The ladder is kept whole or dropped whole, so its positions keep their meaning as first,
  // second and third target.
  if (std::all_of(entry.ladder.begin(), entry.ladder.end(), [](double x) { return std::isfinite(x); })) {
    out.tp_ladder = std::vector<double>(entry.ladder.begin(), entry.ladder.end());
  }
  return out;
}

char tier_of(int confirmations) {
  if (confirmations >= 3) return 'A';
  return confirmations == 2 ? 'B' : 'C';
}

namespace {

// The status while wave A runs: no trade, only how far the correction got.
core::TradeSignal wa_status(const Setup& s) {
  // Wave A always yields a hold. The pattern is named only once three correction points exist.
  const auto& c = s.count.correction;
  if (!c || c->points.size() < 3) return s.hold(0.4, "Correction incomplete");
  return s.hold(0.45, fmt::format("Correction {} in progress", pattern_text(c->pattern)));
}

}  // namespace

}  // namespace wave_position

double tp_ratio_value(TpRatio ratio) { return ratio == TpRatio::R2618 ? 2.618 : 1.618; }

std::string_view pullback_text(PullbackShape shape) {
  switch (shape) {
    case PullbackShape::Simple: return "simple zigzag";
    case PullbackShape::Double: return "double zigzag";
    case PullbackShape::Triple: break;
  }
  return "triple zigzag";
}

// The bonus doesn't fall steadily with complexity: a triple zigzag earns 0.04, more than a double
// at 0.03.
double pullback_bonus(PullbackShape shape) {
  switch (shape) {
    case PullbackShape::Simple: return 0.05;
    case PullbackShape::Double: return 0.03;
    case PullbackShape::Triple: break;
  }
  return 0.04;
}

std::optional<PullbackShape> classify_pullback(std::span<const core::Candle> candles, std::size_t n,
                                               std::size_t start, std::size_t end) {
  // count_sub_pivots gives 0 for a short, out-of-range or flat leg.
  const std::size_t k = count_sub_pivots(candles, n, start, end);
  // Tested from the largest down, so each count takes the highest shape it reaches: 6 pivots make
  // a double, 2 make none.
  if (k >= 7) return PullbackShape::Triple;
  if (k >= 5) return PullbackShape::Double;
  if (k >= 3) return PullbackShape::Simple;
  return std::nullopt;
}

// Compares the RSI at index with the mean of the three bars before it; equality counts as turned.
// After 60, 66 and 63 the mean is 63, so 62 is a bearish turn. Undecided means a value is absent
// or history is too short, which callers can tell apart from NotTurned.
RsiTurn rsi_turned(std::span<const std::optional<double>> rsi, std::size_t index, bool bearish) {
  if (index >= rsi.size() || index < 3 || !rsi[index]) return RsiTurn::Undecided;
  const auto& a = rsi[index - 3];
  const auto& b = rsi[index - 2];
  const auto& c = rsi[index - 1];
  if (!a || !b || !c) return RsiTurn::Undecided;
  const double mean = (*a + *b + *c) / 3.0;
  const bool turned = bearish ? *rsi[index] <= mean : *rsi[index] >= mean;
  return turned ? RsiTurn::Turned : RsiTurn::NotTurned;
}

core::TradeSignal buy_signal(std::string reason, double price) {
  return core::TradeSignal{.action = core::SignalAction::Buy, .price = price, .reason = std::move(reason)};
}

core::TradeSignal sell_signal(std::string reason, double price) {
  return core::TradeSignal{.action = core::SignalAction::Sell, .price = price, .reason = std::move(reason)};
}

std::optional<core::TradeSignal> track_correction(const WaveCount& count, std::span<const core::Candle> candles,
                                                  std::size_t n, double price, const WaveRsiContext& rsi,
                                                  const FibBufferContext& buffers,
                                                  const CorrectionSettings& settings, const DeltaSeries& delta) {
  if (!count.impulse) return std::nullopt;
  // Setup holds references to the count and contexts, so it must not outlive this call. The
  // impulse check above has to come first because one of those references binds to *count.impulse.
  // Clamping n keeps the n - 1 readings inside the candles.
  const wave_position::Setup s{count,  *count.impulse, candles, std::min(n, candles.size()), price, rsi, buffers,
                               settings, delta};
  switch (count.current_wave) {
    case ElliottLabel::W2: return wave_position::s1(s);
    case ElliottLabel::W4: return wave_position::s2(s);
    case ElliottLabel::W5: return wave_position::s3(s);
    case ElliottLabel::WA: return wave_position::wa_status(s);
    case ElliottLabel::WB: return wave_position::s5(s);
    case ElliottLabel::WC: return wave_position::s6(s);
    // These labels have no setup, so the caller gets nullopt instead of a hold.
    case ElliottLabel::W0:
    case ElliottLabel::W1:
    case ElliottLabel::W3:
    case ElliottLabel::WX: break;
  }
  return std::nullopt;
}

}  // namespace qz::indicators

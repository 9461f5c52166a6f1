/*
 * Matches the newest three to six pivots of a ring against six wave shapes and returns the ones
 * that fit as events. The four impulse shapes are tried longest first and the first fit ends that
 * search, while the two corrective shapes are tested on their own, so one call returns at most
 * three events. The matchers view the ring through Pattern, which folds direction into a sign so
 * that one set of tests serves rising and falling shapes. If nothing fits but a pivot exists, a
 * single event without a setup carries the newest pivot.
 */
#include "qz_indicators/canonical/wave_templates.hpp"

#include "qz_indicators/toolkit.hpp"

#include <algorithm>
#include <cmath>

namespace qz::indicators {

namespace {

// Both tables are indexed by the numeric value of WaveSetupEvent, without a range check, so their
// order must follow the enum and a new setup needs an entry in each.
constexpr std::string_view kDebug[] = {"EndOfSubW2", "EndOfSubW3Fade",     "EndOfSubW4",
                                       "EndOfSubW5Reversal", "EndOfSubWB", "EndOfSubWCReversal"};
constexpr std::string_view kShort[] = {"W2", "W3F", "W4", "W5R", "WB", "WCR"};

// What the templates compare: prices on the price zigzag, RSI on the RSI one.
double wave_value(const CanonicalPivot& p) { return p.price; }
double wave_value(const RsiWavePivot& p) { return p.rsi; }

bool within(double x, double lo, double hi) { return x >= lo && x <= hi; }

// The newest m pivots of the ring as one pattern, read without copying.
// s is +1 when the pattern rises (p0 a swing low), -1 when it falls; every
// "beyond" test is strict in the pattern's direction.
template <class Pivot>
class Pattern {
public:
  // Needs ring.size() >= m, because the unsigned subtraction would wrap otherwise;
  // match_wave_templates tests the count before it calls a matcher. With 8 pivots and m = 3,
  // first_ is 5 and p(0) to p(2) read entries 5, 6 and 7. The ring is held by reference and must
  // outlive the pattern.
  Pattern(const PivotRing<Pivot>& ring, std::size_t m) : ring_(ring), first_(ring.size() - m), m_(m) {}

  double p(std::size_t j) const { return wave_value(ring_[first_ + j]); }
  bool low(std::size_t j) const { return ring_[first_ + j].is_low; }
  bool falling() const { return !low(0); }
  double s() const { return falling() ? -1.0 : 1.0; }
  // Rising, 115 against 110 gives +5 and passes; falling, 85 against 90 gives -1 x -5 = +5 and
  // passes too. Equal values fail in both directions.
  bool beyond(std::size_t a, std::size_t b) const { return s() * (p(a) - p(b)) > 0.0; }
  // The flags alternate from p0 for the first `count` points.
  bool alternates(std::size_t count) const {
    for (std::size_t j = 0; j < count; ++j) {
      if (low(j) != ((j % 2 == 0) ? low(0) : !low(0))) return false;
    }
    return true;
  }

  // Copies the pivots oldest first, so points[j] equals p(j) and the last point is the one that
  // ends the setup. The graders index the points by these positions.
  BasicWaveStateEvent<Pivot> event(WaveSetupEvent setup, double ratio) const {
    BasicWaveStateEvent<Pivot> e{setup, falling(), ratio, {}};
    e.points.reserve(m_);
    for (std::size_t j = 0; j < m_; ++j) e.points.push_back(ring_[first_ + j]);
    return e;
  }

private:
  const PivotRing<Pivot>& ring_;
  std::size_t first_;
  std::size_t m_;
};

template <class Pivot>
std::optional<BasicWaveStateEvent<Pivot>> w5_reversal(const PivotRing<Pivot>& ring) {
  const Pattern<Pivot> q(ring, 6);
  // Wave 2 must hold beyond the start of wave 1, wave 4 beyond the end of wave 1, and waves 3 and
  // 5 must each make a new extreme.
  if (!q.alternates(2) || !q.beyond(2, 0) || !q.beyond(3, 1) || !q.beyond(4, 1) || !q.beyond(5, 3)) return std::nullopt;
  const double w1 = std::fabs(q.p(1) - q.p(0)), w3 = std::fabs(q.p(3) - q.p(2)), w5 = std::fabs(q.p(5) - q.p(4));
  // Lengths 10, 8, 9 are refused, but 10, 8, 8 pass, since a tie with either neighbour is not the
  // shortest.
  if (w3 < w1 && w3 < w5) return std::nullopt;  // wave 3 may not be the shortest
  const double sum = w1 + w3;
  // The ratio is wave 5 over waves 1 and 3 together: lengths 10, 16 and 13 give 13 / 26 = 0.5.
  return q.event(WaveSetupEvent::EndOfSubW5Reversal, sum > kEps ? w5 / sum : 0.0);
}

template <class Pivot>
std::optional<BasicWaveStateEvent<Pivot>> w4(const PivotRing<Pivot>& ring) {
  const Pattern<Pivot> q(ring, 5);
  if (!q.alternates(2) || !q.beyond(2, 0) || !q.beyond(3, 1) || !q.beyond(4, 1)) return std::nullopt;
  if (std::fabs(q.p(3) - q.p(2)) < kEps) return std::nullopt;
  // No fabs is needed, because both differences change sign together in a falling pattern. Pivots
  // 100, 110, 105, 121, 113 give 8 / 16 = 0.5, half of wave 3 retraced.
  const double ratio = (q.p(3) - q.p(4)) / (q.p(3) - q.p(2));
  if (!within(ratio, 0.1, 0.95)) return std::nullopt;
  return q.event(WaveSetupEvent::EndOfSubW4, ratio);
}

template <class Pivot>
std::optional<BasicWaveStateEvent<Pivot>> w3_fade(const PivotRing<Pivot>& ring) {
  const Pattern<Pivot> q(ring, 4);
  if (!q.alternates(2) || !q.beyond(2, 0) || !q.beyond(3, 1)) return std::nullopt;
  if (std::fabs(q.p(1) - q.p(0)) < kEps) return std::nullopt;
  // Extension of wave 3 measured in lengths of wave 1: 100, 110, 105, 121 gives 16 / 10 = 1.6.
  const double ratio = std::fabs((q.p(3) - q.p(2)) / (q.p(1) - q.p(0)));
  if (!within(ratio, 0.5, 10.0)) return std::nullopt;
  return q.event(WaveSetupEvent::EndOfSubW3Fade, ratio);
}

template <class Pivot>
std::optional<BasicWaveStateEvent<Pivot>> w2(const PivotRing<Pivot>& ring) {
  const Pattern<Pivot> q(ring, 3);
  // A retrace of the whole first wave already fails here, before any ratio is taken.
  if (!q.alternates(2) || !q.beyond(2, 0)) return std::nullopt;
  if (std::fabs(q.p(1) - q.p(0)) < kEps) return std::nullopt;
  const double ratio = (q.p(1) - q.p(2)) / (q.p(1) - q.p(0));
  if (!within(ratio, 0.3, 0.95)) return std::nullopt;
  return q.event(WaveSetupEvent::EndOfSubW2, ratio);
}

template <class Pivot>
std::optional<BasicWaveStateEvent<Pivot>> wc_reversal(const PivotRing<Pivot>& ring) {
  const Pattern<Pivot> q(ring, 4);
  // C ends beyond A.
  if (!q.alternates(4) || !q.beyond(3, 1)) return std::nullopt;
  const double a = q.p(1) - q.p(0);
  // A first leg of no more than kEps reports ratio 0 instead of dividing, and the event is still
  // returned; the ratio window in grade then has to judge that 0.
  return q.event(WaveSetupEvent::EndOfSubWCReversal, std::fabs(a) > kEps ? std::fabs((q.p(3) - q.p(2)) / a) : 0.0);
}

template <class Pivot>
std::optional<BasicWaveStateEvent<Pivot>> wb(const PivotRing<Pivot>& ring) {
  const Pattern<Pivot> q(ring, 3);
  // Unlike w2, there is no test against p0, so B may overshoot the start of A: 100, 110, 98 gives
  // 12 / 10 = 1.2, inside the 1.3 limit. The same three pivots can therefore yield both a W2 and a
  // WB event.
  if (!q.alternates(3)) return std::nullopt;
  if (std::fabs(q.p(1) - q.p(0)) < kEps) return std::nullopt;
  const double ratio = (q.p(1) - q.p(2)) / (q.p(1) - q.p(0));
  if (!within(ratio, 0.2, 1.3)) return std::nullopt;
  return q.event(WaveSetupEvent::EndOfSubWB, ratio);
}

}  // namespace

std::string_view debug_text(WaveSetupEvent setup) { return kDebug[static_cast<std::size_t>(setup)]; }
std::string_view short_code(WaveSetupEvent setup) { return kShort[static_cast<std::size_t>(setup)]; }

template <class Pivot>
std::vector<BasicWaveStateEvent<Pivot>> match_wave_templates(const PivotRing<Pivot>& pivots) {
  using Event = BasicWaveStateEvent<Pivot>;
  const std::size_t k = pivots.size();
  std::vector<Event> out;
  if (k >= 3) {
    std::optional<Event> impulse;
    // Each shorter template drops the oldest pivot, so its p0 moves one pivot forward. As the
    // zigzags push lows and highs in turn, that also flips the direction: if six pivots start at a
    // low, W5 is read as rising and W4 as falling.
    if (k >= 6) impulse = w5_reversal(pivots);
    if (!impulse && k >= 5) impulse = w4(pivots);
    if (!impulse && k >= 4) impulse = w3_fade(pivots);
    if (!impulse) impulse = w2(pivots);
    if (impulse) out.push_back(std::move(*impulse));
    if (k >= 4) {
      if (auto c = wc_reversal(pivots)) out.push_back(std::move(*c));
    }
    if (auto b = wb(pivots)) out.push_back(std::move(*b));
  }
  // The graders drop an event without a setup, so this one reports the pivot but yields no entry.
  // An empty ring returns no events at all.
  if (out.empty() && k > 0) out.push_back(Event{std::nullopt, false, 0.0, {pivots[k - 1]}});
  return out;
}

// The template body is defined only here, so another pivot type needs its own instantiation as
// well as a wave_value overload.
template std::vector<BasicWaveStateEvent<CanonicalPivot>> match_wave_templates(const PivotRing<CanonicalPivot>&);
template std::vector<BasicWaveStateEvent<RsiWavePivot>> match_wave_templates(const PivotRing<RsiWavePivot>&);

}  // namespace qz::indicators

/*
 * Turns a list of one-minute candles into one scalp signal: a fast/slow EMA cross on the newest
 * bar, confirmed by RSI and by where the last closed M5 bar stands against its own EMA. analyze
 * reads the parameters once, refuses lists that are too short, then works out RSI and ATR before
 * any later check, because each skip result reports them too. A failed check ends in
 * scalping_skip_signal, which is still a valid Hold; a full run ends in Buy, Sell or a Hold that
 * names the blocking condition. Both paths build their metadata on base_metadata, so the chart
 * keys are there either way.
 */
#include "qz_indicators/intraday.hpp"
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/toolkit.hpp"

#include <algorithm>
#include <cmath>

namespace qz::indicators {

// Both default_params and read_params draw on this table, so a default changed here reaches the
// published defaults and the fallback values together.
constexpr ParamTable kScalpingParams{{
    {"ema_fast", 9}, {"ema_slow", 21}, {"rsi_period", 7}, {"rsi_threshold", 50}, {"m5_ema_period", 200},
    {"sl_pips", 5}, {"rr_ratio", 2}, {"session_gate", 1}, {"session_start_utc", 7}, {"session_end_utc", 17},
    {"long_enabled", 1}, {"short_enabled", 1}
}};

namespace {

// The chart shows the newest 500 RSI values.
constexpr std::size_t kTailLength = 500;

// An entry without a value becomes a JSON null instead of being dropped, which keeps the tail
// aligned with the candles.
nlohmann::json rsi_entry(const std::optional<double>& value) { return value ? number(*value) : nullptr; }

// Reported only: the plain mean of the last 14 one-minute true ranges, 0 on
// shorter lists.
double atr14(std::span<const Candle> candles) {
  const std::size_t n = candles.size();
  // Each true range needs the close before it, so 14 of them take 15 candles. The check also keeps
  // n - 14 and i - 1 from running below zero.
  if (n < 15) return 0.0;
  double sum = 0.0;
  for (std::size_t i = n - 14; i < n; ++i) {
    const Candle& c = candles[i];
    const double previous = candles[i - 1].close;
    // fmax drops a not-a-number term.
    sum += std::fmax(std::fmax(c.high - c.low, std::fabs(c.high - previous)), std::fabs(c.low - previous));
  }
  return sum / 14.0;
}

// The keys every result shares, skips included.
nlohmann::json base_metadata(double rsi_current, std::span<const std::optional<double>> rsi, double atr) {
  // With 620 values the tail starts at 120 and holds entries 120 to 619; with 300 it starts at 0
  // and holds them all. The start is reported so that a reader can map tail positions back to
  // candle positions.
  const std::size_t start = rsi.size() >= kTailLength ? rsi.size() - kTailLength : 0;
  nlohmann::json tail = nlohmann::json::array();
  for (std::size_t i = start; i < rsi.size(); ++i) tail.push_back(rsi_entry(rsi[i]));
  return nlohmann::json{{"strategy_family", "scalping"},
                        {"rsi_current", number(rsi_current)},
                        {"rsi_series_tail", std::move(tail)},
                        {"rsi_series_tail_start", start},
                        {"atr", number(atr)}};
}

struct Params {
  std::size_t ema_fast;
  std::size_t ema_slow;
  std::size_t rsi_period;
  double rsi_threshold;
  std::size_t m5_ema_period;
  double sl_pips;
  double rr_ratio;
  bool session_gate;
  std::uint32_t session_start;
  std::uint32_t session_end;
  bool long_enabled;
  bool short_enabled;
};

Params read_params(const ParamMap& params) {
  return Params{
      .ema_fast = count_param(params, kScalpingParams["ema_fast"]),
      .ema_slow = count_param(params, kScalpingParams["ema_slow"]),
      .rsi_period = count_param(params, kScalpingParams["rsi_period"]),
      .rsi_threshold = param(params, kScalpingParams["rsi_threshold"]),
      .m5_ema_period = count_param(params, kScalpingParams["m5_ema_period"]),
      .sl_pips = param(params, kScalpingParams["sl_pips"]),
      .rr_ratio = param(params, kScalpingParams["rr_ratio"]),
      .session_gate = flag_param(params, kScalpingParams["session_gate"]),
      .session_start = hour_param(params, kScalpingParams["session_start_utc"]),
      .session_end = hour_param(params, kScalpingParams["session_end_utc"]),
      .long_enabled = flag_param(params, kScalpingParams["long_enabled"]),
      .short_enabled = flag_param(params, kScalpingParams["short_enabled"]),
  };
}

// Names the first condition that blocked an entry, so the tests run in a fixed order and must stay
// the exact opposites of the entry conditions in analyze: entry needs RSI strictly above the
// threshold, hence <= here. If one side changes alone, a blocked cross falls through to "side
// disabled".
std::string_view hold_text(bool bull, bool bear, double r, double threshold, double m5_close, double m5_ema) {
  if (!bull && !bear) return "no EMA cross on this bar";
  if (bull && r <= threshold) return "bull cross but RSI ≤ threshold";
  if (bear && r >= threshold) return "bear cross but RSI ≥ threshold";
  if (bull && m5_close <= m5_ema) return "bull cross but M5 not in uptrend";
  if (bear && m5_close >= m5_ema) return "bear cross but M5 not in downtrend";
  return "side disabled";
}

}  // namespace

// The result has one entry per input value whatever the period. A period of 0 or one longer than
// the list gives a list of empty entries, not a shorter list.
std::vector<std::optional<double>> scalp_ema_series(std::span<const double> values, std::size_t period) {
  std::vector<std::optional<double>> out;
  out.reserve(values.size());
  if (period == 0 || period > values.size()) {
    out.resize(values.size());
    return out;
  }
  SeededEma ema(period);
  for (double v : values) {
    ema.add(v);
    out.push_back(ema.value());
  }
  return out;
}

// A skip is a valid Hold, not an invalid signal, so callers still get the RSI tail and ATR. The M5
// EMA is null on this path, and the M5 close is filled in only when the caller already has it.
Signal scalping_skip_signal(std::string reason, double close1, double atr, std::span<const std::optional<double>> rsi,
                            std::optional<double> m5_close) {
  // The emptiness test comes first because back() on an empty span is undefined.
  const double current = rsi.empty() || !rsi.back() ? std::nan("") : *rsi.back();
  nlohmann::json metadata = base_metadata(current, rsi, atr);
  metadata["m5_close"] = m5_close ? number(*m5_close) : nullptr;
  metadata["m5_ema"] = nullptr;
  TradeSignal t{.action = SignalAction::Hold, .price = close1, .reason = std::move(reason), .confidence = 0.4};
  return valid(std::move(t).with_setup("SCALP"), std::move(metadata));
}

core::ParamMap ScalpingStrategy::default_params() const { return defaults_of(kScalpingParams); }

Signal ScalpingStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const Params p = read_params(params);
  const std::size_t n = candles.size();
  // With the defaults this is 5 * 200 + max(21, 7) + 5 = 1026 candles. The closing 5 also means
  // that a list which passes has a newest candle to read.
  const std::size_t minimum =
      add_counts(add_counts(mul_counts(5, p.m5_ema_period), std::max(p.ema_slow, p.rsi_period)), 5);
  if (n < minimum) {
    return invalid("Scalping: need at least {} candles for M5 EMA({}) + warmup, got {}", minimum, p.m5_ema_period, n);
  }

  const double close1 = candles.back().close;
  const double pip = price_pip_size(close1);
  const auto rsi = rsi_series(candles, p.rsi_period);
  const double atr = atr14(candles);
  // Captures by reference, so it has to stand after close1, rsi and atr, and each later check can
  // then leave through it with the same metadata.
  const auto skip = [&](std::string reason, std::optional<double> m5_close = std::nullopt) {
    return scalping_skip_signal(std::move(reason), close1, atr, rsi, m5_close);
  };

  if (p.session_gate) {
    const std::uint32_t h = utc_hour(candles.back().time);
    if (!in_session_window(h, p.session_start, p.session_end)) {
      return skip(fmt::format("scalp skip: outside session ({}:00 UTC, allowed {:02}-{:02})", h, p.session_start,
                              p.session_end));
    }
  }

  // The EMAs streamed over the closes: only their last two entries are read,
  // and lists the size of the candles would cost more than the arithmetic.
  SeededEma fast(p.ema_fast), slow(p.ema_slow);
  std::optional<double> fast2, slow2;  // entries n - 2
  for (std::size_t i = 0; i < n; ++i) {
    // Taken before the newest close is added, so these values cover the candles up to n - 2.
    // Reading them after the add would make both pairs equal and no cross could ever show.
    if (i + 1 == n) {
      fast2 = fast.value();
      slow2 = slow.value();
    }
    fast.add(candles[i].close);
    slow.add(candles[i].close);
  }
  const std::optional<double> fast1 = fast.value(), slow1 = slow.value();
  // The minimum above does not count ema_fast, so a fast period longer than the list has to be
  // caught here.
  if (!fast1 || !fast2 || !slow1 || !slow2) return skip("scalp skip: insufficient EMA history");
  if (!rsi[n - 1]) return skip("scalp skip: RSI not yet seeded");
  const double r = *rsi[n - 1];
  // The stop distance in price units: 5 pips at a pip size of 0.0001 is 0.0005.
  const double sl = p.sl_pips * pip;

  const std::vector<double> m5closes = closed_m5_closes(candles);
  // The first length check counted one-minute candles; this one counts the closed M5 bars that
  // came out of them.
  if (m5closes.size() < p.m5_ema_period) {
    return skip(fmt::format("scalp skip: only {} closed M5 bars, need {}", m5closes.size(), p.m5_ema_period));
  }
  const auto m5_ema = ema_last(m5closes, p.m5_ema_period);
  if (!m5_ema) {
    // The list can be empty here only when m5_ema_period is 0, since the check above then lets it
    // through; back() must not be called in that case.
    return skip("scalp skip: M5 EMA computation failed",
                m5closes.empty() ? std::nullopt : std::optional<double>(m5closes.back()));
  }
  const double m5_close = m5closes.back();  // at least m5_ema_period >= 1 of them

  const double f1 = *fast1, s1 = *slow1;
  // The earlier pair may be equal but the newest must differ: 1.1000/1.1000 followed by
  // 1.1002/1.1001 is a bull cross, while a pair that ends equal is no cross. Both flags can't be
  // true at once, as f1 can't be above and below s1.
  const bool bull = *fast2 <= *slow2 && f1 > s1;
  const bool bear = *fast2 >= *slow2 && f1 < s1;

  TradeSignal t;
  if (p.long_enabled && bull && m5_close > *m5_ema && r > p.rsi_threshold) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("EMA{}/{} bull cross (f {:.5} > s {:.5}), RSI({}) {:.1} > {:.0}, M5 close {:.5} > M5 "
                          "EMA{} {:.5}",
                          p.ema_fast, p.ema_slow, num(f1), num(s1), p.rsi_period, num(r), num(p.rsi_threshold),
                          num(m5_close), p.m5_ema_period, num(*m5_ema)));
    // With a close of 1.1000, a distance of 0.0005 and a ratio of 2, the stop is 1.0995 and the
    // target 1.1010. The Sell branch mirrors this around the close.
    t.stop_loss = close1 - sl;
    t.take_profit = close1 + p.rr_ratio * sl;
  } else if (p.short_enabled && bear && m5_close < *m5_ema && r < p.rsi_threshold) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("EMA{}/{} bear cross (f {:.5} < s {:.5}), RSI({}) {:.1} < {:.0}, M5 close {:.5} < M5 "
                          "EMA{} {:.5}",
                          p.ema_fast, p.ema_slow, num(f1), num(s1), p.rsi_period, num(r), num(p.rsi_threshold),
                          num(m5_close), p.m5_ema_period, num(*m5_ema)));
    t.stop_loss = close1 + sl;
    t.take_profit = close1 - p.rr_ratio * sl;
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("scalp hold: {}", hold_text(bull, bear, r, p.rsi_threshold, m5_close, *m5_ema)));
  }
  const bool entry = t.action != SignalAction::Hold;
  t.confidence = entry ? 0.7 : 0.4;
  t = std::move(t).with_setup("SCALP");
  if (entry) t = std::move(t).with_tier(U'A');

  // The EMA, pip and target keys are added only on this path, so a reader of skip results must not
  // expect them. With the defaults tp_pips is 2 * 5 = 10.
  nlohmann::json metadata = base_metadata(r, rsi, atr);
  metadata["ema_fast_current"] = number(f1);
  metadata["ema_slow_current"] = number(s1);
  metadata["m5_close"] = number(m5_close);
  metadata["m5_ema"] = number(*m5_ema);
  metadata["pip_size"] = number(pip);
  metadata["sl_pips"] = number(p.sl_pips);
  metadata["tp_pips"] = number(p.rr_ratio * p.sl_pips);
  return valid(std::move(t), std::move(metadata));
}

}  // namespace qz::indicators

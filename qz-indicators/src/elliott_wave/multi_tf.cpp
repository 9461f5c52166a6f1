/*
 * Packs the outcome of a three-timeframe analysis into one JSON record and supplies the text names
 * used in it. assemble_multi_tf_signal takes the session, bias and setup already decided, then
 * reads the H1, M5 and M1 signals without changing them. Values missing from a signal are written
 * as null, so the record keeps the same keys whatever the frames delivered. parse_wave_label goes
 * the other way and turns a wave's text into a number that fits a numeric parameter map.
 */
#include "qz_indicators/elliott_wave/multi_tf.hpp"

#include "qz_indicators/elliott_wave/records.hpp"
#include "qz_indicators/toolkit.hpp"

#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace qz::indicators {

namespace {

// The enum's numeric value is the index into these tables, with no bounds check, so a new or moved
// enumerator needs the same change here.
constexpr std::string_view kSetupKinds[] = {"S1", "S2", "S3", "S5", "S6", "S7", "S8", "Other"};
constexpr std::string_view kBiases[] = {"Bullish", "Bearish", "AbcCorrection", "Unclear"};
constexpr std::string_view kSessions[] = {"London", "NewYork", "Asian", "OffHours"};

// The metadata's value under the key; null when the metadata is no object
// or lacks it.
const nlohmann::json* metadata_key(const core::Signal& s, const char* key) {
  if (!s.metadata || !s.metadata->is_object()) return nullptr;
  const auto it = s.metadata->find(key);
  return it == s.metadata->end() ? nullptr : &*it;
}

nlohmann::json copy_key(const core::Signal& s, const char* key) {
  const nlohmann::json* v = metadata_key(s, key);
  return v ? *v : nlohmann::json(nullptr);
}

// A missing, non-numeric, NaN or infinite RSI all end up as null, so a reader has one case to
// handle.
nlohmann::json rsi_of(const core::Signal& s) {
  const nlohmann::json* v = metadata_key(s, "rsi_current");
  if (!v || !v->is_number()) return nullptr;
  const double x = v->get<double>();
  return std::isfinite(x) ? nlohmann::json(x) : nlohmann::json(nullptr);
}

// A field of M5's trade part, else of M1's.
template <class Field>
auto lower_timeframe(const core::Signal& m5, const core::Signal& m1, Field field)
    -> std::remove_cvref_t<decltype(field(*m5.signal))> {
  // The choice is made per field, not per signal: setup_id can come from M5 while tier comes from
  // M1 because M5 left its tier empty.
  if (m5.signal && field(*m5.signal)) return field(*m5.signal);
  if (m1.signal && field(*m1.signal)) return field(*m1.signal);
  return std::nullopt;
}

void write_timeframe(nlohmann::json& out, const std::string& prefix, const core::Signal& s) {
  out[prefix + "_signal_action"] = s.signal ? nlohmann::json(action_text(s.signal->action)) : nlohmann::json(nullptr);
  out[prefix + "_reason"] = s.signal ? nlohmann::json(s.signal->reason) : nlohmann::json(nullptr);
  out[prefix + "_rsi"] = rsi_of(s);
}

}  // namespace

std::string_view setup_kind_text(SetupKind kind) { return kSetupKinds[static_cast<std::size_t>(kind)]; }
std::string_view bias_text(HtfBias bias) { return kBiases[static_cast<std::size_t>(bias)]; }
std::string_view session_text(MtfSession session) { return kSessions[static_cast<std::size_t>(session)]; }

nlohmann::json assemble_multi_tf_signal(MtfSession session, HtfBias bias, SetupKind setup, const core::Signal& h1,
                                        const core::Signal& m5, const core::Signal& m1) {
  nlohmann::json inner = nlohmann::json::object();
  inner["session"] = session_text(session);
  inner["bias"] = bias_text(bias);
  inner["setup"] = setup_kind_text(setup);
  const auto setup_id = lower_timeframe(m5, m1, [](const core::TradeSignal& t) { return t.setup; });
  const auto tier = lower_timeframe(m5, m1, [](const core::TradeSignal& t) { return t.tier; });
  const auto ladder = lower_timeframe(m5, m1, [](const core::TradeSignal& t) { return t.tp_ladder; });
  inner["setup_id"] = setup_id ? nlohmann::json(*setup_id) : nlohmann::json(nullptr);
  inner["tier"] = tier ? nlohmann::json(*tier) : nlohmann::json(nullptr);
  if (ladder) {
    nlohmann::json prices = nlohmann::json::array();
    for (double p : *ladder) prices.push_back(number(p));
    inner["tp_ladder"] = std::move(prices);
  } else {
    inner["tp_ladder"] = nullptr;
  }
  write_timeframe(inner, "h1", h1);
  write_timeframe(inner, "m5", m5);
  write_timeframe(inner, "m1", m1);
  // M1 is asked only when M5 lacks the key. A key that M5 holds with a null value counts as found
  // and is kept.
  const nlohmann::json* delta = metadata_key(m5, "tick_volume_delta");
  if (!delta) delta = metadata_key(m1, "tick_volume_delta");
  inner["tick_volume_delta"] = delta ? *delta : nlohmann::json(nullptr);
  inner["atr_m5"] = copy_key(m5, "atr");
  inner["atr_h1"] = copy_key(h1, "atr");
  inner["buffer_pocket_tol"] = copy_key(m5, "buffer_pocket_tol");
  inner["buffer_confluence_tol"] = copy_key(m5, "buffer_confluence_tol");
  // The doubled braces build an object with the single key "multi_tf", so the record can sit in
  // metadata under its own name.
  return {{"multi_tf", std::move(inner)}};
}

// Compares the text with each label up to WC and returns the matching code: "W3" gives 3.0, while
// "WX", "W7" or an empty text gives 9.0. The result is a double because parameter maps receive it
// as a number.
double parse_wave_label(std::string_view text) {
  if (text.size() == 2) {
    // WX shares 9 with every unknown text.
    for (std::uint8_t k = 0; k <= static_cast<std::uint8_t>(ElliottLabel::WC); ++k) {
      if (text == label_text(static_cast<ElliottLabel>(k))) return static_cast<double>(k);
    }
  }
  return 9.0;
}

}  // namespace qz::indicators

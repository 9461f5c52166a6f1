/*
 * Decides whether an M5 trade may stand, given the time of day, the H1 view and the M1 signal.
 * merge_multi_tf classifies session, bias and setup, records them as metadata, and runs the gates
 * in order; the first that blocks turns the answer into a Hold carrying its reason. When none
 * blocks, M5's trade goes out with a prefixed reason and, if M1 agrees, a little more confidence.
 * h1_frame_keys serves the earlier step, turning H1's metadata into parameters for the M5 and M1
 * passes.
 */
#include "qz_indicators/elliott_wave/multi_tf_gates.hpp"

#include "qz_indicators/elliott_wave/records.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace qz::indicators {

namespace {

constexpr std::int64_t hms(std::int64_t h, std::int64_t m) { return h * 3600 + m * 60; }

// A text field of H1's metadata "wave_count"; absent when anything is
// missing or of another type.
std::optional<std::string> h1_count_text(const core::Signal& h1, const char* key) {
  if (!h1.metadata || !h1.metadata->is_object()) return std::nullopt;
  const auto count = h1.metadata->find("wave_count");
  if (count == h1.metadata->end() || !count->is_object()) return std::nullopt;
  const auto field = count->find(key);
  if (field == count->end() || !field->is_string()) return std::nullopt;
  return field->get<std::string>();
}

// A trade along the bias passes. S3 may also go against a clear bias, and S5 or S6 may go either
// way during an ABC correction. So under a Bullish bias an S1 Sell is blocked but an S3 Sell
// passes, and under Unclear nothing but Hold gets through.
bool bias_passes(HtfBias bias, SetupKind kind, core::SignalAction action) {
  using core::SignalAction;
  if ((action == SignalAction::Buy && bias == HtfBias::Bullish) ||
      (action == SignalAction::Sell && bias == HtfBias::Bearish))
    return true;
  if ((bias == HtfBias::Bullish || bias == HtfBias::Bearish) && kind == SetupKind::S3) return true;
  if (bias == HtfBias::AbcCorrection && (kind == SetupKind::S5 || kind == SetupKind::S6)) return true;
  return action == SignalAction::Hold;
}

// The first gate's text that blocks, empty when all pass.
std::string blocking_gate(MtfSession session, HtfBias bias, SetupKind kind, const core::Signal& h1,
                          const core::TradeSignal& m5, const core::Signal& m1) {
  using core::SignalAction;
  // The session gates come before the bias gate and ignore the action, so even an M5 Hold is
  // replaced here, with the session as the stated reason.
  if (session == MtfSession::OffHours) return "Multi-TF: off-hours gate (16:00–22:00 UTC) — no new entries";
  if (session == MtfSession::Asian && kind != SetupKind::S6)
    return fmt::format("Multi-TF: Asian session gate blocks {} (S6 only); M5 reason was: {}", setup_kind_text(kind),
                       m5.reason);
  if (!bias_passes(bias, kind, m5.action))
    return fmt::format("Multi-TF: H1 bias {} blocks M5 {} ({})", bias_text(bias), action_text(m5.action),
                       setup_kind_text(kind));
  if (kind == SetupKind::S8) {
    // A missing wave count becomes an empty text, which matches no allowed wave, so S8 is blocked
    // when H1 cannot name its wave.
    const std::string wave = h1_count_text(h1, "current_wave").value_or("");
    if (wave != "W1" && wave != "W3" && wave != "WA" && wave != "WB" && wave != "WC")
      return fmt::format("Multi-TF: S8 blocked — H1 parent wave is {}, need W1/W3 or WA/WB/WC", wave);
  }
  // An absent M1 trade counts as Hold and so cannot contradict M5. Only Buy against Sell blocks.
  const SignalAction m1_action = m1.signal ? m1.signal->action : SignalAction::Hold;
  if ((m5.action == SignalAction::Buy && m1_action == SignalAction::Sell) ||
      (m5.action == SignalAction::Sell && m1_action == SignalAction::Buy))
    return fmt::format("Multi-TF: M1 {} contradicts M5 {}; M5={}, M1={}", action_text(m1_action),
                       action_text(m5.action), m5.reason, m1.signal ? m1.signal->reason : std::string{});
  return {};
}

core::Signal hold(double close, double confidence, std::string reason) {
  return core::Signal{.signal = core::TradeSignal{.action = core::SignalAction::Hold,
                                                  .price = close,
                                                  .reason = std::move(reason),
                                                  .confidence = confidence},
                      .valid = true};
}

// The "rsi" of the first impulse point labelled `label`.
std::optional<double> rsi_at(const nlohmann::json& points, std::string_view label) {
  // A point with the right label but no numeric RSI is passed over and the search goes on. Labels
  // here are the short form, "3" and not "W3".
  for (const auto& p : points) {
    if (!p.is_object()) continue;
    const auto l = p.find("label");
    const auto r = p.find("rsi");
    if (l != p.end() && l->is_string() && l->get<std::string>() == label && r != p.end() && r->is_number())
      return r->get<double>();
  }
  return std::nullopt;
}

// p0 .. p5 when the first six points all carry a numeric price.
std::optional<std::array<double, 6>> impulse_prices(const nlohmann::json& points) {
  // All or nothing: one missing or non-numeric price among the first six discards the set, so
  // callers never see a partly filled array.
  if (points.size() <= 5) return std::nullopt;
  std::array<double, 6> prices{};
  for (std::size_t i = 0; i < prices.size(); ++i) {
    const auto& p = points[i];
    if (!p.is_object()) return std::nullopt;
    const auto price = p.find("price");
    if (price == p.end() || !price->is_number()) return std::nullopt;
    prices[i] = price->get<double>();
  }
  return prices;
}

}  // namespace

// Collects as much as H1 offers and returns early where something is missing, so the result may be
// empty or partial. The RSI values go to both lower frames, while the wave prices, direction and
// current wave go to M1 alone.
H1FrameKeys h1_frame_keys(const core::Signal& h1) {
  H1FrameKeys out;
  if (!h1.metadata || !h1.metadata->is_object()) return out;
  const nlohmann::json& meta = *h1.metadata;
  const auto both = [&out](const char* key, double value) {
    out.m5[key] = value;
    out.m1[key] = value;
  };
  if (const auto rsi = meta.find("rsi_current"); rsi != meta.end() && rsi->is_number())
    both("rsi_h1_current", rsi->get<double>());
  const auto points = meta.find("impulse_points");
  if (points == meta.end() || !points->is_array()) return out;
  if (const auto w3 = rsi_at(*points, "3")) both("rsi_h1_at_w3", *w3);
  if (const auto w5 = rsi_at(*points, "5")) both("rsi_h1_at_w5", *w5);
  const auto prices = impulse_prices(*points);
  // Without all six prices the direction and current wave are left out as well, so M1 gets the
  // htf_ keys as a full group or not at all.
  if (!prices) return out;
  for (std::size_t i = 0; i < prices->size(); ++i) out.m1[fmt::format("htf_w{}_price", i)] = (*prices)[i];
  // Direction is coded as a number: 0 when p1 lies above p0, as with 100 then 110, otherwise 1,
  // which includes equal prices.
  out.m1["htf_direction"] = (*prices)[1] > (*prices)[0] ? 0.0 : 1.0;
  const auto wave = h1_count_text(h1, "current_wave");
  out.m1["htf_current_wave"] = wave ? parse_wave_label(*wave) : 9.0;
  return out;
}

MtfSession mtf_session(std::int64_t second_of_day) {
  const std::int64_t t = second_of_day;
  // Asian wraps around midnight, hence the "or". The later tests rely on this one having removed
  // those hours. Lower bounds are inclusive: 12:30 is second 45,000 and already NewYork, while
  // 06:00 to 07:00 is OffHours.
  if (t < hms(6, 0) || t >= hms(22, 0)) return MtfSession::Asian;
  if (t < hms(7, 0) || t >= hms(16, 0)) return MtfSession::OffHours;
  if (t < hms(12, 30)) return MtfSession::London;
  return MtfSession::NewYork;
}

HtfBias htf_bias(const core::Signal& h1) {
  const auto wave = h1_count_text(h1, "current_wave");
  // A corrective wave outranks the trend: WB with a Bullish trend is still AbcCorrection. An
  // absent trend equals neither text below and ends as Unclear.
  if (wave && (*wave == "WA" || *wave == "WB" || *wave == "WC")) return HtfBias::AbcCorrection;
  const auto trend = h1_count_text(h1, "trend");
  if (trend == "Bullish") return HtfBias::Bullish;
  if (trend == "Bearish") return HtfBias::Bearish;
  return HtfBias::Unclear;
}

// An explicit setup settles the matter, and an unknown one gives Other without a look at the
// reason. Only when it is absent does the opening of the reason decide, so rewording those texts
// in the strategy changes the classification. S8 can be recognised by the explicit field alone.
SetupKind setup_kind(const core::TradeSignal& m5) {
  if (m5.setup) {
    static constexpr std::pair<std::string_view, SetupKind> kLabels[] = {
        {"S1", SetupKind::S1}, {"S2", SetupKind::S2}, {"S3", SetupKind::S3}, {"S5", SetupKind::S5},
        {"S6", SetupKind::S6}, {"S7", SetupKind::S7}, {"S8", SetupKind::S8}};
    for (const auto& [text, kind] : kLabels)
      if (*m5.setup == text) return kind;
    return SetupKind::Other;
  }
  const std::string_view r = m5.reason;
  if (r.starts_with("S6 ")) return SetupKind::S6;
  if (r.starts_with("S3 ")) return SetupKind::S3;
  if (r.starts_with("S5 ")) return SetupKind::S5;
  if (r.starts_with("EW W3 entry")) return SetupKind::S1;
  if (r.starts_with("EW W5 entry")) return SetupKind::S2;
  if (r.starts_with("Fib ") && r.find("bounce") != std::string_view::npos) return SetupKind::S7;
  return SetupKind::Other;
}

core::Signal merge_multi_tf(std::int64_t second_of_day, double close, const core::Signal& h1, const core::Signal& m5,
                            const core::Signal& m1) {
  if (!m5.signal) return hold(close, 0.4, "Multi-TF: M5 analyze unavailable");
  const core::TradeSignal& trade = *m5.signal;
  const MtfSession session = mtf_session(second_of_day);
  const HtfBias bias = htf_bias(h1);
  const SetupKind kind = setup_kind(trade);
  // Built before the gates run, so a blocked trade carries the same record as one that passes.
  auto metadata = assemble_multi_tf_signal(session, bias, kind, h1, m5, m1);

  std::string blocked = blocking_gate(session, bias, kind, h1, trade, m1);
  if (!blocked.empty()) return hold(close, 0.4, std::move(blocked)).with_metadata(std::move(metadata));

  core::TradeSignal out = trade;
  const core::SignalAction m1_action = m1.signal ? m1.signal->action : core::SignalAction::Hold;
  if (out.confidence) {
    // The bonus compares actions only, so two Holds earn it too. The cap applies with or without
    // it: 0.93 plus 0.05 gives 0.95, and 0.97 without a bonus also drops to 0.95.
    const double bonus = m1_action == trade.action ? 0.05 : 0.0;
    out.confidence = std::min(*out.confidence + bonus, 0.95);
  }
  out.reason = fmt::format("MTF [{}/{}/{}]: {}", session_text(session), bias_text(bias), setup_kind_text(kind),
                           trade.reason);
  return core::Signal{.signal = std::move(out), .valid = true}.with_metadata(std::move(metadata));
}

}  // namespace qz::indicators

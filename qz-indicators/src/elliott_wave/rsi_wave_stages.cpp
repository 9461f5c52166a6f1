// The stages of the RSI-wave setups inside the wave analysis, after S8.

#include "qz_indicators/elliott_wave/rsi_wave_setups.hpp"

#include "qz_indicators/toolkit.hpp"

#include "elliott_wave/params.hpp"

namespace qz::indicators {

namespace {

// Runs the setups one after another on a running signal and lets a later one act only while that
// signal is still a hold. The order is therefore the priority: S9, S11, S12, S15, S17, and the
// first accepted trade wins. Each stage has its own switch, read from the parameters beforehand,
// and S9 needs a second one as well.
bool is_hold(const core::TradeSignal& s) { return s.action == core::SignalAction::Hold; }

// The S11 .. S17 stages: only a trade takes over.
void take_trade(core::TradeSignal& running, std::optional<core::TradeSignal> result) {
  // An empty result or a hold leaves the running signal as it is, so the skip reasons of these
  // stages don't reach the caller.
  if (result && !is_hold(*result)) running = std::move(*result);
}

}  // namespace

RsiWaveSwitches rsi_wave_switches(const core::ParamMap& params) {
  return RsiWaveSwitches{
      .s9_enabled = flag_param(params, kElliottWaveParams["s9_enabled"]),
      .rsi_wave_enabled = flag_param(params, kElliottWaveParams["rsi_wave_enabled"]),
      .s9_allow_sells = flag_param(params, kElliottWaveParams["s9_allow_sells"]),
      .s9 = S9Options{.w2_only = flag_param(params, kElliottWaveParams["s9_w2_only"]),
                      .w0_w4_geometry = flag_param(params, kElliottWaveParams["w5_w0_w4_geometry"])},
      .s11_enabled = flag_param(params, kElliottWaveParams["s11_enabled"]),
      .s12_enabled = flag_param(params, kElliottWaveParams["s12_enabled"]),
      .s15_enabled = flag_param(params, kElliottWaveParams["s15_enabled"]),
      .s15_trend_align = flag_param(params, kElliottWaveParams["s15_trend_align"]),
      .s17_enabled = flag_param(params, kElliottWaveParams["s17_enabled"]),
  };
}

core::TradeSignal run_rsi_wave_stages(core::TradeSignal running, const RsiWaveInputs& in,
                                      const RsiWaveSwitches& switches) {
  if (!in.rsi) return running;

  if (switches.s9_enabled && switches.rsi_wave_enabled && is_hold(running)) {
    if (auto s9 = rsi_wave_entry_s9(in, switches.s9)) {
      if (!is_hold(*s9)) {
        // A sell that is not allowed is dropped and the running hold stays, which leaves the later
        // stages free to trade.
        if (s9->action == core::SignalAction::Buy || switches.s9_allow_sells) running = std::move(*s9);
      } else if (running.reason.find("parent W") != std::string::npos) {
        // A hold from S9 replaces the running one only when the running reason mentions a parent
        // wave in this wording, so changing that text elsewhere changes what is reported here.
        running = std::move(*s9);
      }
    }
  }
  if (switches.s11_enabled && is_hold(running)) take_trade(running, s11_divergence_entry(in));
  if (switches.s12_enabled && is_hold(running)) take_trade(running, rsi_wave_entry_s12(in));
  if (switches.s15_enabled && is_hold(running)) take_trade(running, s15_rsi_cross_entry(in, switches.s15_trend_align));
  if (switches.s17_enabled && is_hold(running)) take_trade(running, s17_range_fade_entry(in));
  return running;
}

}  // namespace qz::indicators

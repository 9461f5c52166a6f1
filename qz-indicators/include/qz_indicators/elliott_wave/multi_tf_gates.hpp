#pragma once

// The multi-timeframe decision once the three frames are analysed: session
// from the clock, bias from the H1 count, setup family from the M5 trade,
// the five entry gates in order and the confidence merge. Pure, so every
// gate is reachable with hand-built signals.

#include "qz_core/signal.hpp"
#include "qz_core/strategy.hpp"
#include "qz_indicators/elliott_wave/multi_tf.hpp"

#include <cstdint>

namespace qz::indicators {

// The keys the H1 analysis hands down to the lower frames' parameter maps:
// its RSI readings to M5 and M1, its impulse prices, direction and current
// wave to M1 only. Keys whose source is missing are left out.
struct H1FrameKeys {
  core::ParamMap m5{};
  core::ParamMap m1{};
};
H1FrameKeys h1_frame_keys(const core::Signal& h1);

// Session of a UTC time of day given in whole seconds (0 .. 86399).
MtfSession mtf_session(std::int64_t second_of_day);

// From H1's metadata "wave_count": WA/WB/WC current wave first, then the trend.
HtfBias htf_bias(const core::Signal& h1);

// From the setup label when present, else from the reason's prefix.
SetupKind setup_kind(const core::TradeSignal& m5);

// The answer for H1, M5 and M1 results whose newest M1 candle closed at
// `close` at `second_of_day` UTC.
core::Signal merge_multi_tf(std::int64_t second_of_day, double close, const core::Signal& h1, const core::Signal& m5,
                            const core::Signal& m1);

}  // namespace qz::indicators

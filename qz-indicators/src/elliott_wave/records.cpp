#include "qz_indicators/elliott_wave/records.hpp"

namespace qz::indicators {

namespace {

constexpr std::string_view kText[] = {"W0", "W1", "W2", "W3", "W4", "W5", "WA", "WB", "WC", "WX"};
constexpr std::string_view kShort[] = {"0", "1", "2", "3", "4", "5", "A", "B", "C", "X"};
constexpr std::string_view kSubWave[] = {"(0)", "(i)", "(ii)", "(iii)", "(iv)", "(v)", "(a)", "(b)", "(c)", "(x)"};

}  // namespace

std::string_view label_text(ElliottLabel label) { return kText[static_cast<std::size_t>(label)]; }
std::string_view label_short(ElliottLabel label) { return kShort[static_cast<std::size_t>(label)]; }
std::string_view label_sub_wave(ElliottLabel label) { return kSubWave[static_cast<std::size_t>(label)]; }

std::string_view direction_text(WaveDirection direction) {
  return direction == WaveDirection::Bullish ? "Bullish" : "Bearish";
}

}  // namespace qz::indicators

/*
 * Checks when the Klinger oscillator (KO) crosses its signal line, using sine waves cut at lengths
 * where a crossing falls on the newest bar. Each row runs through analyze and its one-line
 * description must match to the last shown digit. A separate flat series pins how missing volume
 * and zero ranges are counted.
 */
#include "qz_indicators/oscillators.hpp"

#include "candles.hpp"
#include "oscillator_cases.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

TEST(KlingerOscillatorStrategy, Outcomes) {
  // Shared by the rows that vary only a parameter. Signal period 1 makes the signal an EMA over
  // one value, which is KO itself (17.7 and 17.7), so that row cannot cross.
  const auto c70 = t::from_closes(t::wave(70));
  t::expect_cases(KlingerOscillatorStrategy{}, {
      {"no crossover", c70, {}, "hold conf=0.5 level=- | Klinger KO 17.7, signal -551.9 — no crossover"},
      {"crosses below", t::from_closes(t::wave(72)), {}, "sell conf=0.7 level=- | Klinger KO -891.1 crossed below signal -596.8"},
      {"crosses above", t::from_closes(t::wave(81)), {}, "buy conf=0.7 level=- | Klinger KO -914.5 crossed above signal -1240.2"},
      {"fast 0", c70, {{"fast_period", 0}}, "invalid: Not enough data for Klinger EMAs"},
      {"fast above slow", c70, {{"fast_period", 56}}, "invalid: Not enough KO data for signal line"},
      {"signal 1", c70, {{"signal_period", 1}}, "hold conf=0.5 level=- | Klinger KO 17.7, signal 17.7 — no crossover"},
  });
}

// Flat doji without volume: ranges 0 (factor 1), every bar a down bar of
// volume 1, so every force is -100 and KO is 0.
TEST(KlingerOscillatorStrategy, FlatBarsAreDownBarsOfVolumeOne) {
  // The fast and slow EMAs of a constant force are equal, so KO and its signal are both exactly 0.
  const auto flat = t::doji(t::constant(70, 3));
  EXPECT_EQ(t::describe(KlingerOscillatorStrategy{}.analyze(flat, {})),
            "hold conf=0.5 level=- | Klinger KO 0.0, signal 0.0 — no crossover");
  EXPECT_EQ(t::metadata_of(KlingerOscillatorStrategy{}, flat, {}), R"({"ko":0.0,"price":3.0,"signal":0.0})");
}

}  // namespace

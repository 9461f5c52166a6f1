/*
 * Maps each timeframe to its name and its length in minutes, and maps names back to timeframes.
 * The enum value is the index into both tables and into the list of all timeframes, so the three
 * must keep the same order. Text and JSON lookups find a position in the name table and return the
 * timeframe at that position.
 */
#include "qz_core/timeframe.hpp"

#include <array>
#include <ostream>
#include <utility>

namespace qz::core {
namespace {

constexpr std::array<std::string_view, Timeframe::count> kNames = {
    "1m",  "2m",  "3m",  "4m",  "5m",  "6m",  "7m",                                //
    "10m", "12m", "15m", "20m", "25m", "30m", "35m", "40m", "45m", "50m", "55m",  //
    "1h",  "2h",  "3h",  "4h",  "5h",  "6h",  "7h",  "8h",  "9h",  "10h", "11h", "12h",
    "13h", "14h", "15h", "16h", "17h", "18h", "19h", "20h", "21h", "22h", "23h", "24h",
    "1d",  "1w",
};

// 24h and 1d both last 1440 minutes, so a length alone does not identify a timeframe.
constexpr std::array<std::uint32_t, Timeframe::count> kMinutes = {
    1,   2,   3,   4,   5,   6,   7,                                     //
    10,  12,  15,  20,  25,  30,  35,  40,  45,  50,  55,                //
    60,  120, 180, 240, 300, 360, 420, 480, 540, 600, 660, 720,          //
    780, 840, 900, 960, 1020, 1080, 1140, 1200, 1260, 1320, 1380, 1440,  //
    1440, 10080,
};

// Expands the indexes 0 to count - 1 into one timeframe each, so the list follows the enum without
// being written out.
template <std::size_t... I>
constexpr std::array<Timeframe, sizeof...(I)> make_all(std::index_sequence<I...>) {
  return {Timeframe(static_cast<Timeframe::Value>(I))...};
}
constexpr auto kAll = make_all(std::make_index_sequence<Timeframe::count>{});

// Stops the build when W1 is no longer the last value before count. It does not check the tables:
// one entry too few would still compile and leave an empty name or 0 minutes at the end.
static_assert(Timeframe::W1 + 1 == Timeframe::count);

}  // namespace

std::string_view Timeframe::name() const { return kNames[value_]; }

std::uint32_t Timeframe::minutes() const { return kMinutes[value_]; }

std::optional<Timeframe> Timeframe::parse(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    // The match is exact and case-sensitive, so 5M does not find 5m.
    if (kNames[i] == name) return kAll[i];
  }
  return std::nullopt;
}

json::Read<Timeframe> Timeframe::from_json(const json::Value& v) {
  auto index = json::read_variant(v, kNames);
  if (!index) return std::unexpected(std::move(index).error());
  return kAll[*index];
}

std::span<const Timeframe> Timeframe::all() { return kAll; }

std::span<const std::string_view> Timeframe::names() { return kNames; }

std::ostream& operator<<(std::ostream& os, Timeframe tf) { return os << tf.name(); }

}  // namespace qz::core
